import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { DEFAULT_SETTINGS } from "../lib/settings";
import { setBridge } from "../native";
import { libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import { SettingsPage } from "./SettingsPage";

let bridge: LibraryBridge;
let launcher: Launcher;

const JAVA_17 = { path: "/usr/lib/jvm/java-17/bin/java", majorVersion: 17, source: "system" as const };

function setUp(extra: Record<string, (args: unknown) => unknown> = {}, settings = {}) {
  bridge = libraryBridge({ "app.version": () => "2.0.1", set_discord_rpc: () => null, ...extra }, { settings, java: [JAVA_17] });
  setBridge(bridge);
  launcher = testLauncher(bridge);
  return launcher.settings.load();
}

beforeEach(() => setUp());

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

const renderPage = () =>
  render(
    <LauncherContext.Provider value={launcher}>
      <SettingsPage />
    </LauncherContext.Provider>,
  );

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const saves = () => bridge.calls.filter((c) => c.name === "save_settings").map((c) => c.args);
const discordCalls = () => bridge.calls.filter((c) => c.name === "set_discord_rpc").map((c) => c.args);
const memory = () => screen.getByTestId("settings-memory").textContent;

describe("Settings page", () => {
  it("shows the native settings and the running version, and follows changes made elsewhere until edited", async () => {
    await setUp({}, { defaultRamMb: 6144, closeOnLaunch: true });
    renderPage();
    expect(screen.getByText("v1.2.2")).toBeTruthy();
    await settle();
    expect(screen.getByText("v2.0.1")).toBeTruthy();
    expect(memory()).toBe("6.0 GB");
    expect(screen.getByTestId("toggle-closeOnLaunch").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByTestId("settings-jvm-args") as HTMLTextAreaElement).value).toBe(DEFAULT_SETTINGS.defaultJvmArgs);

    bridge.library.settings.defaultRamMb = 2048;
    act(() => bridge.emit("library-changed", { part: "settings" }));
    await waitFor(() => expect(memory()).toBe("2.0 GB"));
    // An edit is the player's until saved.
    fireEvent.click(screen.getByTestId("toggle-showConsoleOnLaunch"));
    bridge.library.settings.defaultRamMb = 8192;
    act(() => bridge.emit("library-changed", { part: "settings" }));
    await settle();
    expect(memory()).toBe("2.0 GB");
  });

  it("saves the whole object natively, marks it saved for two seconds and sends the presence choice", async () => {
    vi.useFakeTimers();
    renderPage();
    fireEvent.click(screen.getByTestId("toggle-discordRpc"));
    fireEvent.change(screen.getByTestId("settings-memory-slider"), { target: { value: "8192" } });
    fireEvent.change(screen.getByTestId("settings-java-path"), { target: { value: "/opt/jdk/bin/java" } });
    expect(saves()).toEqual([]);
    expect(discordCalls()).toEqual([]);

    await act(async () => fireEvent.click(screen.getByTestId("settings-save")));
    expect(saves()).toEqual([
      { settings: { ...DEFAULT_SETTINGS, discordRpc: false, defaultRamMb: 8192, defaultJavaPath: "/opt/jdk/bin/java" } },
    ]);
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByTestId("settings-save").textContent).toBe("Save");
    expect(discordCalls()).toEqual([{ enabled: false }]);
  });

  it("clears the saved mark on the next edit and saves nothing when left unsaved", async () => {
    const { unmount } = renderPage();
    await act(async () => fireEvent.click(screen.getByTestId("settings-save")));
    fireEvent.click(screen.getByTestId("toggle-showConsoleOnLaunch"));
    expect(screen.getByTestId("settings-save").textContent).toBe("Save");
    unmount();
    await settle();
    expect(saves()).toHaveLength(1);
    expect(bridge.library.settings.showConsoleOnLaunch).toBe(false);
    expect(discordCalls()).toEqual([{ enabled: true }]);
  });

  it("shows the defaults when the settings cannot be read", async () => {
    await setUp({
      get_settings: () => {
        throw "settings.json could not be read";
      },
    });
    renderPage();
    expect(memory()).toBe("4.0 GB");
    expect(screen.getByTestId("toggle-checkUpdatesOnStart").getAttribute("aria-checked")).toBe("true");
  });

  it("shows a refused save with the native message and keeps the edits", async () => {
    await setUp({
      save_settings: () => {
        throw "defaultJavaPath: no such file";
      },
    });
    renderPage();
    fireEvent.change(screen.getByTestId("settings-java-path"), { target: { value: "/nowhere/java" } });
    fireEvent.click(screen.getByTestId("settings-save"));
    expect((await screen.findByTestId("settings-error")).textContent).toContain("defaultJavaPath: no such file");
    expect(screen.getByTestId("settings-save").textContent).toBe("Save");
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe("/nowhere/java");
    expect(discordCalls()).toEqual([]);
  });

  it("puts a found or chosen Java into the path field", async () => {
    renderPage();
    const found = (await screen.findByTestId("settings-java-found")) as HTMLSelectElement;
    expect([...found.options].map((o) => o.textContent)).toEqual(["Found on this computer…", `Java 17 — ${JAVA_17.path}`]);
    fireEvent.change(found, { target: { value: JAVA_17.path } });
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe(JAVA_17.path);

    const chooser = screen.getByTestId("settings-java-chooser") as HTMLInputElement;
    const withPath = Object.assign(new File([""], "java"), { path: "/usr/lib/jvm/java-21/bin/java" });
    fireEvent.change(chooser, { target: { files: [withPath] } });
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe("/usr/lib/jvm/java-21/bin/java");
    fireEvent.change(chooser, { target: { files: [new File([""], "javaw.exe")] } });
    expect((screen.getByTestId("settings-java-path") as HTMLInputElement).value).toBe("javaw.exe");
  });

  it("ignores a failing presence command and version query", async () => {
    await setUp({
      "app.version": () => {
        throw "no";
      },
      set_discord_rpc: () => {
        throw "no";
      },
    });
    renderPage();
    fireEvent.click(screen.getByTestId("settings-save"));
    await settle();
    expect(screen.getByText("v1.2.2")).toBeTruthy();
    expect(screen.getByTestId("settings-save").textContent).toBe("Saved");
  });
});
