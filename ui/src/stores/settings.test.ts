import { describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS } from "../lib/settings";
import { nativeOver } from "../native";
import { libraryBridge } from "../native/fakeLibrary";
import { checksUpdatesOnStart, SettingsStore } from "./settings";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp(extra: Record<string, (args: unknown) => unknown> = {}) {
  const bridge = libraryBridge(extra, { settings: { defaultRamMb: 6144 } });
  const store = new SettingsStore(nativeOver(bridge), () => {});
  store.attach();
  return { bridge, store };
}

describe("SettingsStore", () => {
  it("reads the settings, follows announced changes and shows what a save answered", async () => {
    const { bridge, store } = setUp();
    expect(store.get()).toEqual({ settings: DEFAULT_SETTINGS, status: "loading" });
    await store.load();
    expect(store.get()).toMatchObject({ settings: { defaultRamMb: 6144 }, status: "ready" });

    // Changed by another launcher window.
    bridge.library.settings.closeOnLaunch = true;
    bridge.emit("library-changed", { part: "settings" });
    await settle();
    expect(store.get().settings.closeOnLaunch).toBe(true);

    await store.save({ discordRpc: false });
    expect(bridge.calls.find((c) => c.name === "save_settings")?.args).toEqual({ settings: { discordRpc: false } });
    expect(store.get().settings).toMatchObject({ discordRpc: false, closeOnLaunch: true, defaultRamMb: 6144 });
  });

  it("keeps what it shows when a save is refused", async () => {
    const { store } = setUp({
      save_settings: () => {
        throw "defaultRamMb must be a number";
      },
    });
    await store.load();
    await expect(store.save({ defaultRamMb: "lots" as never })).rejects.toBe("defaultRamMb must be a number");
    expect(store.get().settings.defaultRamMb).toBe(6144);
  });

  it.each([
    ["settings that say yes", {}, true],
    ["settings that say no", { checkUpdatesOnStart: false }, false],
    ["settings that could not be read", null, true],
  ])("checks for an update at start with %s", async (_, saved, checks) => {
    const { store } = setUp(
      saved === null
        ? {
            get_settings: () => {
              throw "settings.json could not be read";
            },
          }
        : { get_settings: () => ({ ...DEFAULT_SETTINGS, ...saved }) },
    );
    await store.load();
    expect(checksUpdatesOnStart(store.get())).toBe(checks);
  });
});
