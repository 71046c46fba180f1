import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { setBridge } from "../native";
import { fakeBridge } from "../native/fake";
import { ResizeEdges } from "./ResizeEdges";

afterEach(() => {
  cleanup();
  setBridge(null);
});

it("starts a resize towards the pressed edge, with the first button only", () => {
  const bridge = fakeBridge({ "window.start_resize_dragging": () => null });
  setBridge(bridge);
  const { container } = render(<ResizeEdges />);
  fireEvent.mouseDown(container.querySelector(".edge-se")!, { button: 0 });
  fireEvent.mouseDown(container.querySelector(".edge-w")!, { button: 0 });
  fireEvent.mouseDown(container.querySelector(".edge-n")!, { button: 2 });
  expect(bridge.calls).toEqual([
    { name: "window.start_resize_dragging", args: { direction: "SouthEast" } },
    { name: "window.start_resize_dragging", args: { direction: "West" } },
  ]);
});
