import { beforeEach, describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS, formatMemory, readStoredSettings, SETTINGS_KEY, settingsForEditing } from "./settings";

beforeEach(() => localStorage.clear());

describe("stored settings", () => {
  it.each([
    ["nothing stored", null, DEFAULT_SETTINGS, null],
    [
      "stored keys win, missing keys take defaults",
      JSON.stringify({ defaultRamMb: 8192, discordRpc: false, defaultJvmArgs: "" }),
      { ...DEFAULT_SETTINGS, defaultRamMb: 8192, discordRpc: false, defaultJvmArgs: "" },
      { defaultRamMb: 8192, discordRpc: false, defaultJvmArgs: "" },
    ],
    ["text that is not JSON", "{defaultRamMb: 8192", DEFAULT_SETTINGS, null],
    ["JSON that is not an object", "[8192]", DEFAULT_SETTINGS, null],
    ["JSON null", "null", DEFAULT_SETTINGS, null],
  ])("%s", (_, stored, forEditing, forReaders) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
    expect(settingsForEditing()).toEqual(forEditing);
    expect(readStoredSettings()).toEqual(forReaders);
    // An unreadable entry is never removed by reading it.
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(stored);
  });
});

it.each([
  [4096, "4.0 GB"],
  [1024, "1.0 GB"],
  [1536, "1.5 GB"],
  [16384, "16.0 GB"],
  [5632, "5.5 GB"],
])("shows %i MiB as %s", (mebibytes, text) => {
  expect(formatMemory(mebibytes)).toBe(text);
});
