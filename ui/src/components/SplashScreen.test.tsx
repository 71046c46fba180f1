import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { SplashScreen, SPLASH_TIMINGS } from "./SplashScreen";
import { BOOT_SPLASH_ID, bootSplashMarkup, DRIPS, SPLASH_START_MARK } from "./splashLayer";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  performance.clearMarks();
  vi.useRealTimers();
});

// The drips' left positions and animation delays (s) in document order.
const drips = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLElement>(".splash-drip")].map((d) => [d.style.left, parseFloat(d.style.animationDelay)]);

describe("SplashScreen", () => {
  it("takes over the first look index.html drew, carrying on with its schedule and animations", async () => {
    // The page drew its own splash 300 ms ago, as index.html does before the
    // interface's script has run.
    document.body.insertAdjacentHTML("afterbegin", bootSplashMarkup());
    const drawn = document.getElementById(BOOT_SPLASH_ID)!;
    expect(drips(drawn)).toEqual(DRIPS.map(([left, delay]) => [`${left}%`, delay]));
    expect(drawn.querySelectorAll(".splash-glow, .splash-bar")).toHaveLength(2);
    performance.mark(SPLASH_START_MARK, { startTime: performance.now() - 300 });

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const onDone = vi.fn();
    render(<SplashScreen onDone={onDone} />);
    // One splash on screen: the page's own layer went as this one came.
    expect(document.getElementById(BOOT_SPLASH_ID)).toBeNull();
    expect(document.querySelectorAll(".splash")).toHaveLength(1);
    const splash = screen.getByTestId("splash");
    // Every animation is as far on as the page's layer had got.
    drips(splash).forEach(([left, delay], i) => {
      expect(left).toBe(`${DRIPS[i][0]}%`);
      expect(delay).toBeCloseTo(DRIPS[i][1] - 0.3, 1);
    });
    expect(parseFloat(splash.querySelector<HTMLElement>(".splash-bar")!.style.animationDelay)).toBeCloseTo(-0.3, 1);

    // The logo comes 800 ms after the splash first appeared, not after this
    // component did; the start stays the page's mark. The mark is on the
    // real clock, which goes on while the test runs, so the logo may come a
    // little early; never 300 ms late, as it would counted from here.
    await act(() => vi.advanceTimersByTimeAsync(SPLASH_TIMINGS.logo - 300 - 150));
    expect(splash.dataset.phase).toBe("drip");
    await act(() => vi.advanceTimersByTimeAsync(150 + 20));
    expect(splash.dataset.phase).toBe("logo");
    await act(() => vi.advanceTimersByTimeAsync(SPLASH_TIMINGS.done - SPLASH_TIMINGS.logo));
    expect(onDone).toHaveBeenCalledOnce();
    expect(performance.getEntriesByName(SPLASH_START_MARK)).toHaveLength(1);
  });

  it("starts its own schedule when the page drew no splash of its own", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<SplashScreen onDone={() => {}} />);
    const splash = screen.getByTestId("splash");
    expect(performance.getEntriesByName(SPLASH_START_MARK)).toHaveLength(1);
    expect(drips(splash)).toEqual(DRIPS.map(([left, delay]) => [`${left}%`, delay]));
    await act(() => vi.advanceTimersByTimeAsync(SPLASH_TIMINGS.logo - 1));
    expect(splash.dataset.phase).toBe("drip");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(splash.dataset.phase).toBe("logo");
  });
});
