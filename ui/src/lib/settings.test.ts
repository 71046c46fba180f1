import { expect, it } from "vitest";

import { formatMemory } from "./settings";

it.each([
  [4096, "4.0 GB"],
  [1024, "1.0 GB"],
  [1536, "1.5 GB"],
  [16384, "16.0 GB"],
  [5632, "5.5 GB"],
])("shows %i MiB as %s", (mebibytes, text) => {
  expect(formatMemory(mebibytes)).toBe(text);
});
