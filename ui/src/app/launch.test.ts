import { describe, expect, it } from "vitest";

import { nativeOver } from "../native";
import { instanceRecord, libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { SettingsStore } from "../stores/settings";
import { LaunchController } from "./launch";

const NOW = 1_000_000;
const instance = (id = "i1", name = "A") => instanceRecord({ id, name });

interface Setup {
  bridge: LibraryBridge;
  controller: LaunchController;
  pages: string[];
  windowCalls: string[];
  logged: string[];
  answer: { launch: () => unknown };
}

async function setUp(options: { account?: "usable" | "none" | "signed-out"; closeOnLaunch?: boolean } = {}): Promise<Setup> {
  const pages: string[] = [];
  const windowCalls: string[] = [];
  const logged: string[] = [];
  const answer = { launch: (): unknown => ({ success: true, message: "", pid: 7 }) };
  const signedIn = (options.account ?? "usable") !== "none";
  const bridge = libraryBridge(
    {
      launch_instance: () => answer.launch(),
      kill_instance: () => null,
      load_account_tokens: () => (options.account === "signed-out" ? null : { access_token: "at", refresh_token: "rt" }),
    },
    {
      accounts: signedIn
        ? { accounts: [{ uuid: "u1", username: "Ember", type: "microsoft", expiresAt: NOW + 1e9 }], activeId: "u1" }
        : undefined,
      settings: { closeOnLaunch: options.closeOnLaunch ?? false },
      instances: [instanceRecord({ id: "from-shortcut", name: "Skyblock" })],
    },
  );
  const native = nativeOver(bridge);
  const accounts = new AccountStore(native, () => NOW);
  const settings = new SettingsStore(native);
  const instances = new InstanceStore(native);
  await Promise.all([accounts.load(), settings.load(), instances.load()]);
  const win = (name: string) => () => (windowCalls.push(name), Promise.resolve(null));
  const controller = new LaunchController({
    native,
    window: { hide: win("hide"), show: win("show"), setFocus: win("focus") },
    accounts,
    instances,
    settings,
    navigate: (page) => pages.push(page),
    log: (prefix, error) => logged.push(`${prefix} ${error}`),
  });
  controller.attach();
  return { bridge, controller, pages, windowCalls, logged, answer };
}

const launches = (bridge: LibraryBridge) => bridge.calls.filter((c) => c.name === "launch_instance").map((c) => c.args);

describe("LaunchController", () => {
  it.each([
    ["no active account", "none"],
    ["an account whose sign-in is gone", "signed-out"],
  ] as const)("goes to the Accounts page and launches nothing with %s", async (_, account) => {
    const { bridge, controller, pages } = await setUp({ account });
    await controller.launchInstance(instance());
    expect(pages).toEqual(["account"]);
    expect(launches(bridge)).toEqual([]);
  });

  it.each([
    ["stays", false, []],
    ["hides", true, ["hide"]],
  ])("names the instance and the account only, and the window %s as the settings say", async (_, closeOnLaunch, windowCalls) => {
    const setup = await setUp({ closeOnLaunch });
    await setup.controller.launchInstance(instance());
    expect(launches(setup.bridge)).toEqual([{ instanceId: "i1", accountId: "u1" }]);
    expect(setup.windowCalls).toEqual(windowCalls);
  });

  it("follows the progress events, runs, and is idle again when the game stops or is killed", async () => {
    const { bridge, controller, answer, windowCalls } = await setUp();
    const seen: string[] = [];
    controller.subscribe(() => seen.push(`${controller.get().progress.status}:${controller.get().progress.progress}`));
    answer.launch = () => {
      bridge.emit("launch-started", { instanceId: "i1" });
      bridge.emit("download-progress", { stage: "downloading", message: "Downloading assets", current: 1, total: 4, progress: -1 });
      bridge.emit("download-progress", { stage: "downloading", message: "Downloading assets", current: 2, total: 4, progress: 0.5 });
      return { success: true, message: "", pid: 1 };
    };
    await controller.launchInstance(instance());
    expect(seen).toEqual(["preparing:0", "downloading:0", "downloading:0.5", "running:1"]);
    bridge.emit("game-stopped", null);
    expect(controller.get()).toMatchObject({ progress: { status: "idle" }, runningId: null });
    expect(windowCalls).toEqual(["show", "focus"]);

    await controller.launchInstance(instance());
    await controller.killInstance("i1");
    expect(controller.get()).toMatchObject({ progress: { status: "idle" }, runningId: null });
    expect(bridge.calls.filter((c) => c.name === "kill_instance").map((c) => c.args)).toEqual([{ instanceId: "i1" }]);
  });

  it.each([
    ["a refused call", () => Promise.reject("Java not found at /opt/java (set in Instance Settings)"), "Java not found at /opt/java (set in Instance Settings)"],
    ["an unsuccessful answer", () => ({ success: false, message: "Sign in again to play as Ember", pid: null }), "Sign in again to play as Ember"],
  ])("keeps the message of %s for the player and logs it", async (_, launch, message) => {
    const { controller, answer, logged } = await setUp();
    answer.launch = launch;
    await controller.launchInstance(instance("i1", "My World"));
    expect(controller.get()).toEqual({
      progress: { status: "idle", message: "", progress: 0 },
      runningId: null,
      failure: { instanceName: "My World", message },
      crash: null,
    });
    expect(logged).toEqual([`Launch failed: ${message}`]);
    controller.dismissFailure();
    expect(controller.get().failure).toBeNull();
  });

  it("sends a quick play along, and keeps why a game crashed until dismissed or the next Play", async () => {
    const { bridge, controller } = await setUp();
    await controller.launchInstance(instance(), { singleplayer: "My World" });
    expect(launches(bridge)).toEqual([{ instanceId: "i1", accountId: "u1", quickPlay: { singleplayer: "My World" } }]);
    const crash = {
      instanceId: "i1",
      exitCode: 1,
      cause: "out_of_memory",
      title: "The game ran out of memory",
      detail: "Give it more in Instance Settings.",
      reportPath: null,
    };
    bridge.emit("game-crashed", crash);
    expect(controller.get().crash).toEqual(crash);
    controller.dismissCrash();
    expect(controller.get().crash).toBeNull();
    bridge.emit("game-crashed", crash);
    await controller.launchInstance(instance());
    expect(controller.get().crash).toBeNull();
  });

  it("does not show a game as running when it ended before its launch was answered", async () => {
    const { bridge, controller, answer } = await setUp();
    answer.launch = () => {
      bridge.emit("game-stopped", null);
      return { success: true, message: "", pid: 1 };
    };
    await controller.launchInstance(instance());
    expect(controller.get().progress.status).toBe("idle");
  });

  it("does not take the late end of a killed game for the game launched after it", async () => {
    const { bridge, controller, answer } = await setUp();
    await controller.launchInstance(instance());
    await controller.killInstance("i1");
    answer.launch = () => {
      bridge.emit("game-stopped", null);
      return { success: true, message: "", pid: 2 };
    };
    await controller.launchInstance(instance());
    expect(controller.get()).toMatchObject({ progress: { status: "running" }, runningId: "i1" });
    bridge.emit("game-stopped", null);
    expect(controller.get().progress.status).toBe("idle");
  });
});

describe("a launch the page did not start", () => {
  it("is shown in the Library with its progress until its game runs and stops", async () => {
    const { bridge, controller, pages } = await setUp();
    bridge.emit("launch-started", { instanceId: "from-shortcut" });
    expect(controller.get()).toMatchObject({ progress: { status: "preparing" }, runningId: "from-shortcut" });
    expect(pages).toEqual(["home"]);
    bridge.emit("download-progress", { stage: "downloading", message: "Downloading libraries", current: 3, total: 9, progress: 0.33 });
    expect(controller.get().progress).toEqual({ status: "downloading", message: "Downloading libraries", progress: 0.33 });
    bridge.emit("download-progress", { stage: "running", message: "Minecraft 1.21.4 is running (PID: 4242)", current: 9, total: 9, progress: 1 });
    expect(controller.get().progress).toEqual({ status: "running", message: "Game is running", progress: 1 });
    bridge.emit("game-stopped", null);
    expect(controller.get()).toMatchObject({ progress: { status: "idle" }, runningId: null });
    expect(launches(bridge)).toEqual([]);
  });

  it("shows its failure, named after its instance", async () => {
    const { bridge, controller, logged } = await setUp();
    bridge.emit("launch-started", { instanceId: "from-shortcut" });
    bridge.emit("launch-failed", { instanceId: "from-shortcut", message: "No account is signed in" });
    expect(controller.get()).toEqual({
      progress: { status: "idle", message: "", progress: 0 },
      runningId: null,
      failure: { instanceName: "Skyblock", message: "No account is signed in" },
      crash: null,
    });
    expect(logged).toEqual(["Launch failed: No account is signed in"]);
  });

  it("leaves the page's own Play alone, its failure included", async () => {
    const { bridge, controller, pages, answer, logged } = await setUp();
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.get().progress.status));
    answer.launch = () => {
      bridge.emit("launch-started", { instanceId: "i1" });
      return { success: true, message: "", pid: 1 };
    };
    await controller.launchInstance(instance());
    expect(seen).toEqual(["preparing", "running"]);
    expect(pages).toEqual([]);

    await controller.killInstance("i1");
    answer.launch = () => {
      bridge.emit("launch-started", { instanceId: "i1" });
      bridge.emit("launch-failed", { instanceId: "i1", message: "Java not found at /x (set in Settings)" });
      return Promise.reject("Java not found at /x (set in Settings)");
    };
    await controller.launchInstance(instance("i1", "Mine"));
    expect(controller.get().failure).toEqual({ instanceName: "Mine", message: "Java not found at /x (set in Settings)" });
    expect(logged).toEqual(["Launch failed: Java not found at /x (set in Settings)"]);
  });

  it("ignores progress events when nothing was launched", async () => {
    const { bridge, controller } = await setUp();
    bridge.emit("download-progress", { stage: "downloading", message: "Placing pack files", current: 1, total: 2, progress: 0.5 });
    expect(controller.get().progress.status).toBe("idle");
  });
});
