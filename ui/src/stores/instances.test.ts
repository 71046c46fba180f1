import { describe, expect, it } from "vitest";

import { formatLastPlayed, formatPlaytime } from "../lib/time";
import { nativeOver } from "../native";
import { instanceRecord, libraryBridge } from "../native/fakeLibrary";
import { defaultInstanceName, InstanceStore } from "./instances";

const mod = (id: string, enabled = true) => ({ id, name: id, version: "1", fileName: `${id}.jar`, source: "modrinth" as const, enabled });

function setUp(seed: string[] = [], extra: Record<string, (args: unknown) => unknown> = {}) {
  const bridge = libraryBridge(extra, { instances: seed.map((id) => instanceRecord({ id })) });
  const store = new InstanceStore(nativeOver(bridge), () => {});
  store.attach();
  return { bridge, store };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const ids = (store: InstanceStore) => store.get().instances.map((i) => i.id);

describe("InstanceStore", () => {
  it("makes every change natively and shows the answered records", async () => {
    const { bridge, store } = setUp();
    const a = await store.createInstance({ name: "A", version: "1.21.4", loader: "fabric", loaderVersion: "0.16.9" });
    await store.createInstance({ name: "B", version: "1.20.1", loader: "vanilla", id: "forced" });
    expect(store.get().selectedId).toBe("forced");
    await store.addMod(a.id, mod("m1"));
    await store.addMod(a.id, mod("m2"));
    await store.addMod(a.id, { ...mod("m1"), version: "2" });
    await store.toggleMod(a.id, "m2");
    await store.renameInstance(a.id, "Renamed");
    await store.updateSettings(a.id, { ramMb: 6144, javaPath: null });

    const sent = bridge.calls.filter((c) => !c.name.startsWith("list_")).map((c) => [c.name, c.args]);
    expect(sent).toEqual([
      ["create_instance", { name: "A", version: "1.21.4", loader: "fabric", loaderVersion: "0.16.9" }],
      ["create_instance", { name: "B", version: "1.20.1", loader: "vanilla", id: "forced" }],
      ["add_instance_mod", { instanceId: a.id, mod: mod("m1") }],
      ["add_instance_mod", { instanceId: a.id, mod: mod("m2") }],
      ["add_instance_mod", { instanceId: a.id, mod: { ...mod("m1"), version: "2" } }],
      ["set_instance_mod_enabled", { instanceId: a.id, modId: "m2", enabled: false }],
      ["update_instance", { instanceId: a.id, name: "Renamed" }],
      ["update_instance", { instanceId: a.id, settings: { ramMb: 6144, javaPath: null } }],
    ]);
    expect(store.find(a.id)).toMatchObject({
      name: "Renamed",
      loaderVersion: "0.16.9",
      mods: [{ ...mod("m2"), enabled: false }, { ...mod("m1"), version: "2" }],
      settings: { ramMb: 6144, javaPath: null },
    });
    // What the page shows is what the native side holds.
    await settle();
    expect(store.get().instances).toEqual(bridge.library.instances);
  });

  it("reads the list again when the native side announces an instance change, and only then", async () => {
    const { bridge, store } = setUp(["a"]);
    await store.load();
    const reads = () => bridge.calls.filter((c) => c.name === "list_instances").length;
    const before = reads();
    // Fabric API landing, or play time booked when a game ended.
    bridge.library.instances[0].totalPlaytime = 75;
    bridge.library.instances.push(instanceRecord({ id: "from-a-script" }));
    bridge.emit("library-changed", { part: "settings" });
    bridge.emit("library-changed", { part: "accounts" });
    await settle();
    expect(reads()).toBe(before);
    bridge.emit("library-changed", { part: "instances" });
    await settle();
    expect(ids(store)).toEqual(["a", "from-a-script"]);
    expect(store.find("a")?.totalPlaytime).toBe(75);
    expect(store.get().selectedId).toBe("a");
  });

  it("never shows a list read before a change it answered, and reads it again", async () => {
    let answerStale = () => {};
    let first = true;
    const bridge = libraryBridge(
      {
        list_instances: () => {
          const list = structuredClone(bridge.library.instances);
          if (!first) return list;
          first = false;
          return new Promise((resolve) => (answerStale = () => resolve(list)));
        },
      },
      { instances: [instanceRecord({ id: "a" })] },
    );
    // Not following announcements: the store alone must not fall back.
    const store = new InstanceStore(nativeOver(bridge), () => {});
    const loading = store.load();
    await store.addMod("a", mod("m1"));
    answerStale();
    await loading;
    expect(store.find("a")?.mods).toEqual([mod("m1")]);
    expect(bridge.calls.filter((c) => c.name === "list_instances")).toHaveLength(2);
  });

  it.each([
    ["the selected one selects the first remaining", ["x", "y", "z"], "y", "y", "x"],
    ["another one keeps the selection", ["x", "y"], "y", "x", "y"],
    ["the last one selects none", ["x"], "x", "x", null],
  ])("deleting %s", async (_, names, selected, removed, expected) => {
    const { bridge, store } = setUp(names);
    await store.load();
    store.setSelectedId(selected);
    const result = await store.deleteInstance(removed);
    expect(result.trashed).toBe(true);
    expect(store.get().selectedId).toBe(expected);
    expect(ids(store)).toEqual(names.filter((n) => n !== removed));
    expect(bridge.calls.find((c) => c.name === "delete_instance")?.args).toEqual({ instanceId: removed });
  });

  it("selects the first instance at load, and shows none when the list cannot be read", async () => {
    const { store } = setUp(["first", "second"]);
    await store.load();
    expect(store.get().selectedId).toBe("first");

    const failing = setUp(["x"], {
      list_instances: () => {
        throw "The library could not be read";
      },
    });
    await failing.store.load();
    expect(failing.store.get()).toEqual({ instances: [], selectedId: null });
  });

  it("leaves the list alone when the native side refuses a change", async () => {
    const { store } = setUp(["a"], {
      add_instance_mod: () => {
        throw "A mod record needs an id";
      },
    });
    await store.load();
    await expect(store.addMod("a", mod("m"))).rejects.toBe("A mod record needs an id");
    expect(store.find("a")?.mods).toEqual([]);
  });
});

describe("texts", () => {
  it.each([
    [0, "0s"], [59, "59s"], [60, "1m"], [3599, "59m"], [3600, "1h 0m"], [3 * 3600 + 25 * 60 + 9, "3h 25m"],
  ])("%i seconds played read %s", (seconds, text) => expect(formatPlaytime(seconds)).toBe(text));

  it.each([
    [59_000, "just now"], [60_000, "1m ago"], [59 * 60_000, "59m ago"], [60 * 60_000, "1h ago"],
    [23 * 3_600_000 + 59 * 60_000, "23h ago"], [24 * 3_600_000, "1d ago"], [50 * 3_600_000, "2d ago"],
  ])("played %i ms ago reads %s", (ago, text) => expect(formatLastPlayed(1e12 - ago, 1e12)).toBe(text));

  it.each([
    ["1.21.4", "fabric", "Minecraft 1.21.4 fabric"],
    ["1.21.4", "vanilla", "Minecraft 1.21.4"],
    ["1.20.1", "quilt", "Minecraft 1.20.1 quilt"],
  ])("an instance of %s with %s is named %s", (version, loader, name) =>
    expect(defaultInstanceName(version, loader)).toBe(name));
});
