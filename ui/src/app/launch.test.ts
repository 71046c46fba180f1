import { beforeEach, describe, expect, it } from "vitest";

import { SETTINGS_KEY } from "../lib/settings";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { LaunchController } from "./launch";

let clock = 0;
let bridge: FakeBridge;
let pages: string[];
let windowCalls: string[];
let logged: string[];
let launchAnswer: () => unknown;

async function setUp(options: { signedIn?: boolean } = {}) {
  localStorage.clear();
  clock = 1_000_000;
  pages = [];
  windowCalls = [];
  logged = [];
  launchAnswer = () => ({ success: true, message: "", pid: 7 });
  bridge = fakeBridge({
    save_account_tokens: () => null,
    launch_game: () => launchAnswer(),
    kill_instance: () => null,
    install_fabric_api: () => ({ success: true, version: "0.92.2", file_name: "fabric-api-0.92.2.jar" }),
  });
  const accounts = new AccountStore(bridge, localStorage, () => clock);
  await accounts.load();
  if (options.signedIn !== false) {
    await accounts.addAccount({
      uuid: "u1", username: "Ember", accessToken: "at", refreshToken: "rt", type: "microsoft", expiresAt: clock + 1e9,
    });
  }
  const instances = new InstanceStore(localStorage, () => "i1", () => clock);
  const win = (name: string) => () => (windowCalls.push(name), Promise.resolve(null));
  const controller = new LaunchController({
    native: bridge,
    window: { hide: win("hide"), show: win("show"), setFocus: win("focus") },
    accounts,
    instances,
    navigate: (page) => pages.push(page),
    fileHost: () => "http://files.test",
    now: () => clock,
    log: (prefix, error) => logged.push(`${prefix} ${error}`),
  });
  controller.attach();
  return { controller, instances };
}

const launchArgs = () => bridge.calls.filter((c) => c.name === "launch_game").map((c) => c.args);

describe("LaunchController", () => {
  beforeEach(() => setUp());

  it("goes to the Accounts page and invokes nothing without an active account", async () => {
    const { controller, instances } = await setUp({ signedIn: false });
    await controller.launchInstance(instances.createInstance({ name: "A", version: "1.20.1", loader: "vanilla" }));
    expect(pages).toEqual(["account"]);
    expect(bridge.calls.map((c) => c.name)).not.toContain("launch_game");
  });

  it("sends the stored settings only, never the defaults", async () => {
    const { controller, instances } = await setUp();
    const instance = instances.createInstance({ name: "A", version: "1.20.1", loader: "vanilla" });
    await controller.launchInstance(instance);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ defaultRamMb: 8192, defaultJavaPath: "/j/java", defaultJvmArgs: "-Xss1m", closeOnLaunch: true }));
    await controller.launchInstance(instance);
    localStorage.setItem(SETTINGS_KEY, "{broken");
    await controller.launchInstance(instance);
    const common = { instanceId: "i1", version: "1.20.1", loader: "vanilla", loaderVersion: null, username: "Ember", accessToken: "at", uuid: "u1" };
    expect(launchArgs()).toEqual([
      { ...common, ramMb: 4096, javaPath: null, jvmArgs: null },
      { ...common, ramMb: 8192, javaPath: "/j/java", jvmArgs: "-Xss1m" },
      { ...common, ramMb: 4096, javaPath: null, jvmArgs: null },
    ]);
    expect(windowCalls).toEqual(["hide"]);
  });

  it("follows the progress events, runs, and books play time above five seconds when stopped", async () => {
    const { controller, instances } = await setUp();
    const instance = instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric", loaderVersion: "0.16.9" });
    const seen: string[] = [];
    controller.subscribe(() => seen.push(`${controller.get().progress.status}:${controller.get().progress.progress}`));
    launchAnswer = () => {
      bridge.emit("download-progress", { stage: "downloading", message: "Downloading assets", current: 1, total: 4, progress: -1 });
      bridge.emit("download-progress", { stage: "downloading", message: "Downloading assets", current: 2, total: 4, progress: 0.5 });
      return { success: true, message: "", pid: 1 };
    };
    await controller.launchInstance(instance);
    expect(seen).toEqual(["preparing:0", "preparing:0.05", "downloading:0", "downloading:0.5", "running:1"]);
    expect(instances.find("i1")?.mods.map((m) => [m.id, m.fileName, m.iconUrl])).toEqual([
      ["fabric-api", "fabric-api-0.92.2.jar", "http://files.test/data/P7dR8mSH/icon.png"],
    ]);
    clock += 6_000;
    bridge.emit("game-stopped", null);
    expect(controller.get()).toMatchObject({ progress: { status: "idle" }, runningId: null });
    expect(instances.find("i1")?.totalPlaytime).toBe(6);
    expect(windowCalls).toEqual(["show", "focus"]);

    await controller.launchInstance(instance);
    clock += 5_000;
    await controller.killInstance("i1");
    expect(instances.find("i1")?.totalPlaytime).toBe(6);
    expect(bridge.calls.filter((c) => c.name === "kill_instance").map((c) => c.args)).toEqual([{ instanceId: "i1" }]);
  });

  it("keeps a failed launch's message for the player and logs it", async () => {
    const { controller, instances } = await setUp();
    launchAnswer = () => {
      throw "Minecraft 1.21.1 needs Java 21";
    };
    await controller.launchInstance(instances.createInstance({ name: "My World", version: "1.21.1", loader: "vanilla" }));
    expect(controller.get()).toMatchObject({
      progress: { status: "idle", message: "", progress: 0 },
      runningId: null,
      failure: { instanceName: "My World", message: "Minecraft 1.21.1 needs Java 21" },
    });
    expect(logged).toEqual(["Launch failed: Minecraft 1.21.1 needs Java 21"]);
    controller.dismissFailure();
    expect(controller.get().failure).toBeNull();
  });

  it("does not show a game as running when it ended before its launch was answered", async () => {
    const { controller, instances } = await setUp();
    launchAnswer = () => {
      bridge.emit("game-stopped", null);
      return { success: true, message: "", pid: 1 };
    };
    await controller.launchInstance(instances.createInstance({ name: "A", version: "1.20.1", loader: "vanilla" }));
    expect(controller.get().progress.status).toBe("idle");
  });

  it("does not take the late end of a killed game for the game launched after it", async () => {
    const { controller, instances } = await setUp();
    const instance = instances.createInstance({ name: "A", version: "1.20.1", loader: "vanilla" });
    await controller.launchInstance(instance);
    await controller.killInstance(instance.id);
    launchAnswer = () => {
      bridge.emit("game-stopped", null);
      return { success: true, message: "", pid: 2 };
    };
    await controller.launchInstance(instance);
    expect(controller.get()).toMatchObject({ progress: { status: "running" }, runningId: instance.id });
    bridge.emit("game-stopped", null);
    expect(controller.get().progress.status).toBe("idle");
  });
});
