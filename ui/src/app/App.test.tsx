import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";

import { SPLASH_TIMINGS } from "../components/SplashScreen";
import { createQueryCache } from "../lib/queryCache";
import { setBridge, type Endpoints } from "../native";
import { instanceRecord, libraryBridge, type LibraryBridge, type LibrarySeed } from "../native/fakeLibrary";
import { App } from "./App";

let bridge: LibraryBridge;

const handlers = (): Record<string, (args: unknown) => unknown> => ({
  "window.is_maximized": () => false,
  "app.version": () => "1.2.2",
  set_discord_rpc: () => null,
  load_account_tokens: () => ({ access_token: "at", refresh_token: "rt" }),
});

// A native side with the given library and handlers; the page is handed it.
function useBridge(extra: Record<string, (args: unknown) => unknown> = {}, seed: LibrarySeed = {}) {
  bridge = libraryBridge({ ...handlers(), ...extra }, seed);
  bridge.endpoints = { player_heads: "http://heads.test" } as Endpoints;
  setBridge(bridge);
}

beforeEach(() => {
  localStorage.clear();
  useBridge();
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
    ["no accounts", {}, "Sign in", null],
    [
      "an active account",
      {
        accounts: {
          accounts: [
            { uuid: "u1", username: "Alex", type: "microsoft" as const, expiresAt: Date.now() + 1e9 },
            { uuid: "u2", username: "Steve Two", type: "microsoft" as const, expiresAt: Date.now() + 1e9 },
          ],
          activeId: "u2",
        },
      },
      "Steve Two",
      "http://heads.test/avatar/Steve%20Two/32",
    ],
    [
      "a list without an active id",
      { accounts: { accounts: [{ uuid: "u1", username: "Alex", type: "microsoft" as const, expiresAt: 1 }], activeId: null } },
      "Sign in",
      null,
    ],
  ])("shows the account button for %s", async (_, seed, name, head) => {
    useBridge({}, seed);
    renderApp(<App splashTimings={quickSplash} />);
    const button = screen.getByTestId("nav-account");
    await waitFor(() => expect(bridge.calls.some((c) => c.name === "list_accounts")).toBe(true));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(button.querySelector(".sidebar-account-name")!.textContent).toBe(name);
    expect(button.querySelector(".sidebar-account-kind")!.textContent).toBe(head ? "Microsoft" : "No account");
    expect(button.querySelector("img")?.getAttribute("src") ?? null).toBe(head);
  });

  const unreadable = {
    get_settings: () => {
      throw "settings.json could not be read";
    },
  };

  it.each([
    ["presence switched off", {}, { discordRpc: false }, [{ enabled: false }]],
    ["presence switched on", {}, { discordRpc: true }, [{ enabled: true }]],
    ["unreadable settings", unreadable, {}, []],
  ])("repeats the saved presence choice at start-up: %s", async (_, extra, settings, calls) => {
    useBridge(extra, { settings });
    renderApp(<App splashTimings={quickSplash} />);
    await waitFor(() => expect(bridge.calls.some((c) => c.name === "take_library_notices")).toBe(true));
    expect(discordCalls()).toEqual(calls);
  });

  it.each([
    ["the launcher's defaults", {}, {}, 1],
    ["unreadable settings", unreadable, {}, 1],
    ["the check switched off", {}, { checkUpdatesOnStart: false }, 0],
  ])("checks for an update 2 s after the splash with %s", async (_, extra, settings, checks) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let count = 0;
    useBridge({ ...extra, "updater.check": () => (count++, null) }, { settings });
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
    useBridge({ "updater.check": () => answer() }, { settings: { checkUpdatesOnStart: false } });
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

describe("the library at start-up", () => {
  const OLD_INSTANCES = JSON.stringify([{ id: "old", name: "Old World", version: "1.20.1", loader: "vanilla", mods: [], totalPlaytime: 60 }]);

  it("moves page storage over before reading anything, then shows what the native side holds", async () => {
    localStorage.setItem("varnock_instances", OLD_INSTANCES);
    localStorage.setItem("varnock_settings", JSON.stringify({ discordRpc: false }));
    useBridge({
      import_page_state: () => {
        bridge.library.instances.push(instanceRecord({ id: "old", name: "Old World" }));
        bridge.library.settings.discordRpc = false;
        return { instances: 1, accounts: 0, settings: true };
      },
    });
    renderApp(<App splashTimings={quickSplash} />);
    await waitFor(() => expect(screen.getByTestId("instance-header-name").textContent).toBe("Old World"));
    const names = bridge.calls.map((c) => c.name);
    const imported = names.indexOf("import_page_state");
    expect(imported).toBeGreaterThanOrEqual(0);
    for (const read of ["list_instances", "list_accounts", "get_settings"]) expect(names.indexOf(read)).toBeGreaterThan(imported);
    expect(bridge.calls[imported].args).toEqual({ instances: OLD_INSTANCES, accounts: null, activeAccount: null, settings: '{"discordRpc":false}' });
    expect(localStorage.getItem("varnock_instances")).toBeNull();
    expect(localStorage.getItem("varnock_settings")).toBeNull();
    await waitFor(() => expect(discordCalls()).toEqual([{ enabled: false }]));
  });

  it("keeps page storage and tells the player when it could not be moved", async () => {
    localStorage.setItem("varnock_instances", OLD_INSTANCES);
    useBridge({
      import_page_state: () => {
        throw "No space left on device";
      },
    });
    renderApp(<App splashTimings={quickSplash} />);
    const notice = await screen.findByTestId("library-notice");
    expect(notice.textContent).toContain("(No space left on device)");
    expect(localStorage.getItem("varnock_instances")).toBe(OLD_INSTANCES);
    expect(screen.getByTestId("library-empty")).toBeTruthy();
  });

  it("shows the native side's notices after loading and after each change, each until dismissed", async () => {
    const first = "Your instance list could not be read; a copy was kept at /data/instances/a/instance.json.broken-20261218-021500";
    useBridge({}, { notices: [first] });
    renderApp(<App splashTimings={quickSplash} />);
    expect((await screen.findByTestId("library-notice")).textContent).toBe(first);
    expect(screen.getByTestId("library-notice").getAttribute("role")).toBe("alert");

    bridge.library.notices.push("Your settings could not be read; a copy was kept at /data/settings.json.broken-1");
    act(() => bridge.emit("library-changed", { part: "settings" }));
    await waitFor(() => expect(screen.getAllByTestId("library-notice")).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId("library-notice-dismiss")[0]);
    expect(screen.getAllByTestId("library-notice").map((n) => n.textContent)).toEqual([
      "Your settings could not be read; a copy was kept at /data/settings.json.broken-1",
    ]);
  });
});
