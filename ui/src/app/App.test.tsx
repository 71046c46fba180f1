import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";

import { SPLASH_TIMINGS } from "../components/SplashScreen";
import { createQueryCache } from "../lib/queryCache";
import { SETTINGS_KEY } from "../lib/settings";
import { setBridge, type Endpoints } from "../native";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { App } from "./App";

let bridge: FakeBridge;

const handlers = () => ({
  "window.is_maximized": () => false,
  "app.version": () => "1.2.2",
  set_discord_rpc: () => null,
});

beforeEach(() => {
  localStorage.clear();
  bridge = fakeBridge(handlers());
  bridge.endpoints = { player_heads: "http://heads.test" } as Endpoints;
  setBridge(bridge);
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

// The AppRoot as main.tsx renders it, inside the query cache.
const renderApp = (ui: ReactElement) => render(<QueryClientProvider client={createQueryCache()}>{ui}</QueryClientProvider>);

const quickSplash = { logo: 5, fade: 10, done: 15 };
const discordCalls = () => bridge.calls.filter((c) => c.name === "set_discord_rpc").map((c) => c.args);

describe("AppRoot", () => {
  it("runs the splash through its phases over the Library page and removes it at 3.4 s", async () => {
    // Only the splash's own timers are faked: the animation library keeps
    // its frame clock, which later tests share.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    renderApp(<App />);
    expect(screen.getByTestId("page-home")).toBeTruthy();
    const phaseAt = async (ms: number) => {
      await act(() => vi.advanceTimersByTimeAsync(ms));
      return screen.queryByTestId("splash")?.dataset.phase ?? "gone";
    };
    expect(screen.getByTestId("splash").dataset.phase).toBe("drip");
    expect(screen.queryByText("EMBERWICK")).toBeNull();
    expect(await phaseAt(SPLASH_TIMINGS.logo - 1)).toBe("drip");
    expect(await phaseAt(1)).toBe("logo");
    expect(screen.getByText("EMBERWICK")).toBeTruthy();
    expect(await phaseAt(2800 - 801)).toBe("logo");
    expect(await phaseAt(1)).toBe("fade");
    expect(await phaseAt(3400 - 2801)).toBe("fade");
    expect(await phaseAt(1)).toBe("gone");
    expect(screen.getByTestId("page-home")).toBeTruthy();
  });

  it("switches pages from the sidebar, the brand and the account button", async () => {
    renderApp(<App splashTimings={quickSplash} />);
    const showing = async (page: string) => {
      const main = screen.getByTestId("main-area");
      await waitFor(() => expect(main.querySelector(`[data-testid=page-${page}]`)).toBeTruthy(), { timeout: 3000 });
      // The old page has left before the new one is shown.
      expect(main.querySelectorAll(".page")).toHaveLength(1);
    };
    await showing("home");
    expect(screen.getByTestId("nav-home").getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByTestId("nav-settings"));
    await showing("settings");
    expect(screen.getByTestId("nav-settings").getAttribute("aria-current")).toBe("page");
    expect(screen.getByTestId("nav-home").getAttribute("aria-current")).toBeNull();
    fireEvent.click(screen.getByTestId("nav-account"));
    await showing("account");
    expect(screen.getByTestId("nav-account").getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByTestId("sidebar-brand"));
    await showing("home");
  });

  it("lists the six pages in order", () => {
    renderApp(<App splashTimings={quickSplash} />);
    const labels = [...screen.getByTestId("sidebar").querySelectorAll(".sidebar-item")].map((b) => b.textContent);
    expect(labels).toEqual(["Library", "Mods", "Modpacks", "Skins", "Textures", "Settings"]);
  });

  it.each([
    ["no accounts stored", {}, "Sign in", null],
    [
      "an active account",
      {
        varnock_accounts: JSON.stringify([
          { uuid: "u1", username: "Alex", type: "microsoft", expiresAt: 1 },
          { uuid: "u2", username: "Steve Two", type: "microsoft", expiresAt: 1 },
        ]),
        varnock_active_account: "u2",
      },
      "Steve Two",
      "http://heads.test/avatar/Steve%20Two/32",
    ],
    [
      "a list without an active id",
      { varnock_accounts: JSON.stringify([{ uuid: "u1", username: "Alex" }]) },
      "Sign in",
      null,
    ],
    ["an unreadable list", { varnock_accounts: "[{", varnock_active_account: "u1" }, "Sign in", null],
  ])("shows the account button for %s", (_, entries, name, head) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    renderApp(<App splashTimings={quickSplash} />);
    const button = screen.getByTestId("nav-account");
    expect(button.querySelector(".sidebar-account-name")!.textContent).toBe(name);
    expect(button.querySelector(".sidebar-account-kind")!.textContent).toBe(head ? "Microsoft" : "No account");
    expect(button.querySelector("img")?.getAttribute("src") ?? null).toBe(head);
  });

  it.each([
    ["presence switched off", JSON.stringify({ discordRpc: false }), [{ enabled: false }]],
    ["presence switched on", JSON.stringify({ discordRpc: true, defaultRamMb: 2048 }), [{ enabled: true }]],
    ["nothing stored", null, []],
    ["settings without the key", JSON.stringify({ defaultRamMb: 2048 }), []],
    ["unreadable settings", "{", []],
  ])("repeats the stored presence choice at start-up: %s", (_, stored, calls) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
    renderApp(<App splashTimings={quickSplash} />);
    expect(discordCalls()).toEqual(calls);
  });

  it.each([
    ["no stored settings", null, 1],
    ["an unreadable entry", "{not json", 1],
    ["the check switched off", JSON.stringify({ checkUpdatesOnStart: false }), 0],
  ])("checks for an update 2 s after the splash with %s", async (_, stored, checks) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let count = 0;
    bridge = fakeBridge({ ...handlers(), "updater.check": () => (count++, null) });
    setBridge(bridge);
    renderApp(<App splashTimings={quickSplash} />);
    await act(() => vi.advanceTimersByTimeAsync(15));
    expect(screen.queryByTestId("splash")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(count).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count).toBe(checks);
  });

  it("keeps the banner dismissed for the run, also for a later update", async () => {
    let answer: () => unknown = () => {
      throw "Update check failed: disk full";
    };
    bridge = fakeBridge({ ...handlers(), "updater.check": () => answer() });
    setBridge(bridge);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ checkUpdatesOnStart: false }));
    renderApp(<App splashTimings={quickSplash} />);
    fireEvent.click(screen.getByTestId("nav-settings"));
    fireEvent.click(await screen.findByTestId("update-check"));
    const banner = await screen.findByTestId("update-banner");
    expect(banner.dataset.status).toBe("error");
    expect(screen.getByTestId("update-banner-text").textContent).toBe("Update check failed. You can continue playing normally.");
    expect(screen.getByTestId("update-card-status").textContent).toBe("Update check failed");
    fireEvent.click(screen.getByTestId("update-dismiss"));
    await waitFor(() => expect(screen.queryByTestId("update-banner")).toBeNull());
    answer = () => ({ version: "1.3.0", current_version: "1.2.2", body: "Faster starts.", date: null });
    fireEvent.click(screen.getByTestId("update-check"));
    await waitFor(() => expect(screen.getByTestId("update-card-status").textContent).toBe("Update v1.3.0 available!"));
    expect(screen.queryByTestId("update-banner")).toBeNull();
  });
});
