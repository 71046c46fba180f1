import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { setBridge } from "../native";
import { libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import { GameConsole } from "./GameConsole";

// The observer the console watches its lines with, driven by the test the
// way the engine drives it once lines are laid out at their real height.
let resized: (() => void) | null = null;
class FakeResizeObserver {
  constructor(callback: () => void) {
    resized = callback;
  }
  observe() {}
  disconnect() {
    resized = null;
  }
}

let bridge: LibraryBridge;

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
  bridge = libraryBridge();
  setBridge(bridge);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// jsdom lays nothing out: the log's sizes are set by hand.
function sizeLog(log: HTMLElement, scrollHeight: number) {
  Object.defineProperty(log, "scrollHeight", { configurable: true, value: scrollHeight });
  Object.defineProperty(log, "clientHeight", { configurable: true, value: 180 });
}

it("keeps the last line in view when lines turn out taller once laid out, unless the player scrolled up", async () => {
  render(<GameConsole running instanceId="survival" />);
  const log = screen.getByTestId("console-log");
  sizeLog(log, 400);
  await act(async () => {
    bridge.emit("game-log", { level: "info", line: "first" });
    bridge.emit("game-log", { level: "info", line: "a very long class path ".repeat(200) });
    await new Promise((done) => setTimeout(done, 5));
  });
  expect(log.scrollTop).toBe(400);

  // The long line is laid out at its real height after the view moved.
  sizeLog(log, 1400);
  act(() => resized?.());
  expect(log.scrollTop).toBe(1400);

  // Once the player reads further up, growth leaves the view where it is.
  log.scrollTop = 100;
  act(() => {
    log.dispatchEvent(new Event("scroll"));
  });
  sizeLog(log, 2000);
  act(() => resized?.());
  expect(log.scrollTop).toBe(100);
});
