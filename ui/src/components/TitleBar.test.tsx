import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { fakeBridge } from "../native/fake";
import { setBridge } from "../native";
import { TitleBar } from "./TitleBar";

afterEach(() => {
  cleanup();
  setBridge(null);
});

function windowBridge(initiallyMaximized: boolean) {
  let maximized = initiallyMaximized;
  return fakeBridge({
    "window.is_maximized": () => maximized,
    "window.maximize": () => ((maximized = true), null),
    "window.unmaximize": () => ((maximized = false), null),
    "window.minimize": () => null,
    "window.close": () => null,
    "window.start_dragging": () => null,
    "window.internal_toggle_maximize": () => ((maximized = !maximized), null),
  });
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("TitleBar", () => {
  it("maximises, then restores once the window reports it is maximised", async () => {
    const bridge = windowBridge(false);
    setBridge(bridge);
    render(<TitleBar />);
    await settle();
    fireEvent.click(screen.getByTestId("titlebar-maximize"));
    await settle();
    expect(screen.getByTestId("titlebar-maximize").dataset.maximized).toBe("true");
    fireEvent.click(screen.getByTestId("titlebar-maximize"));
    await settle();
    const names = bridge.calls.map((c) => c.name).filter((n) => n !== "window.is_maximized");
    expect(names).toEqual(["window.maximize", "window.unmaximize"]);
    expect(screen.getByLabelText("Maximise")).toBeTruthy();
  });

  it("starts dragging from the strip but not from its buttons", async () => {
    const bridge = windowBridge(false);
    setBridge(bridge);
    render(<TitleBar />);
    fireEvent.mouseDown(screen.getByText("Emberwick Launcher").parentElement!, { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByTestId("titlebar-close"), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByText("Emberwick Launcher").parentElement!, { button: 2, detail: 1 });
    await settle();
    expect(bridge.calls.filter((c) => c.name === "window.start_dragging")).toHaveLength(1);
  });

  it("ignores a failing window operation", async () => {
    setBridge(fakeBridge({ "window.is_maximized": () => false }));
    render(<TitleBar />);
    fireEvent.click(screen.getByTestId("titlebar-minimize"));
    fireEvent.click(screen.getByTestId("titlebar-close"));
    await settle();
    expect(screen.getByTestId("titlebar-close")).toBeTruthy();
  });
});
