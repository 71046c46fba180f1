import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_SETTINGS, SETTINGS_KEY } from "../lib/settings";
import { setBridge } from "../native";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { LauncherContext, type Launcher } from "../app/AppContext";
import { UpdateController } from "../app/updates";
import { SettingsPage } from "./SettingsPage";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = fakeBridge({ "app.version": () => "2.0.1", set_discord_rpc: () => null });
  setBridge(bridge);
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

const renderPage = () => {
  const updates = new UpdateController({
    updater: { check: async () => null, downloadAndInstall: async () => {} },
    restart: async () => null,
    reload: () => {},
  });
  return render(
    <LauncherContext.Provider value={{ updates } as unknown as Launcher}>
      <SettingsPage />
    </LauncherContext.Provider>,
  );
};

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
const discordCalls = () => bridge.calls.filter((c) => c.name === "set_discord_rpc").map((c) => c.args);

describe("Settings page", () => {
  it("starts from the stored object merged over the defaults and shows the running version", async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ defaultRamMb: 6144, closeOnLaunch: true }));
    renderPage();
    expect(screen.getByText("v1.2.2")).toBeTruthy();
    await settle();
    expect(screen.getByText("v2.0.1")).toBeTruthy();
    expect(screen.getByTestId("settings-memory").textContent).toBe("6.0 GB");
    expect(screen.getByTestId("toggle-closeOnLaunch").getAttribute("aria-checked")).toBe("true");
    expect(screen.getByTestId("toggle-checkUpdatesOnStart").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByTestId("settings-jvm-args") as HTMLTextAreaElement).value).toBe(DEFAULT_SETTINGS.defaultJvmArgs);
  });

  it("saves the whole object, marks it saved for two seconds and sends the presence choice", async () => {
    vi.useFakeTimers();
    renderPage();
    fireEvent.click(screen.getByTestId("toggle-discordRpc"));
    fireEvent.change(screen.getByTestId("settings-memory-slider"), { target: { value: "8192" } });
    fireEvent.change(screen.getByTestId("settings-java-path"), { target: { value: "/opt/jdk/bin/java" } });
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    expect(discordCalls()).toEqual([]);

    fireEvent.click(screen.getByTestId("settings-save"));
    expect(stored()).toEqual({
      ...DEFAULT_SETTINGS,
      discordRpc: false,
      defaultRamMb: 8192,
      defaultJavaPath: "/opt/jdk/bin/java",
    });
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByTestId("settings-save").textContent).toBe("Save");
    expect(discordCalls()).toEqual([{ enabled: false }]);
  });

  it("clears the saved mark on the next edit and sends nothing when left unsaved", async () => {
    const { unmount } = renderPage();
    fireEvent.click(screen.getByTestId("settings-save"));
    fireEvent.click(screen.getByTestId("toggle-showConsoleOnLaunch"));
    expect(screen.getByTestId("settings-save").textContent).toBe("Save");
    unmount();
    await settle();
    expect(stored().showConsoleOnLaunch).toBe(false);
    expect(discordCalls()).toEqual([{ enabled: true }]);
  });

  it("keeps the defaults on screen when the stored object is unreadable, and leaves it stored", () => {
    localStorage.setItem(SETTINGS_KEY, "{not json");
    renderPage();
    expect(screen.getByTestId("settings-memory").textContent).toBe("4.0 GB");
    expect(localStorage.getItem(SETTINGS_KEY)).toBe("{not json");
  });

  it("puts the chosen Java file into the path field", () => {
    renderPage();
    const chooser = screen.getByTestId("settings-java-chooser") as HTMLInputElement;
    const withPath = Object.assign(new File([""], "java"), { path: "/usr/lib/jvm/java-17/bin/java" });
    fireEvent.change(chooser, { target: { files: [withPath] } });
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe("/usr/lib/jvm/java-17/bin/java");
    fireEvent.change(chooser, { target: { files: [new File([""], "javaw.exe")] } });
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe("javaw.exe");
  });

  it("ignores a failing presence command and version query", async () => {
    setBridge(fakeBridge({}));
    renderPage();
    fireEvent.click(screen.getByTestId("settings-save"));
    await settle();
    expect(screen.getByText("v1.2.2")).toBeTruthy();
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
  });
});
