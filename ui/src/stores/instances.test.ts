import { beforeEach, describe, expect, it } from "vitest";

import { formatLastPlayed, formatPlaytime } from "../lib/time";
import { defaultInstanceName, INSTANCES_KEY, InstanceStore } from "./instances";

let ids = 0;
const newStore = () => new InstanceStore(localStorage, () => `id-${++ids}`, () => 1000);
const mod = (id: string, enabled = true) => ({ id, name: id, version: "1", fileName: `${id}.jar`, source: "modrinth" as const, enabled });

beforeEach(() => {
  localStorage.clear();
  ids = 0;
});

describe("InstanceStore", () => {
  it("stores every change and reads it back with the first instance selected", () => {
    const store = newStore();
    const a = store.createInstance({ name: "A", version: "1.21.4", loader: "fabric", loaderVersion: "0.16.9" });
    store.createInstance({ name: "B", version: "1.20.1", loader: "vanilla", id: "forced" });
    expect(store.get().selectedId).toBe("forced");
    store.addMod(a.id, mod("m1"));
    store.addMod(a.id, mod("m2"));
    store.addMod(a.id, { ...mod("m1"), version: "2" });
    store.toggleMod(a.id, "m2");
    store.renameInstance(a.id, "Renamed");
    store.recordLaunch(a.id);
    store.addPlaytime(a.id, 7);
    store.addPlaytime(a.id, 3);

    const again = newStore();
    again.load();
    expect(again.get().selectedId).toBe("id-1");
    expect(again.selectedInstance()).toEqual({
      id: "id-1", name: "Renamed", version: "1.21.4", loader: "fabric", loaderVersion: "0.16.9",
      mods: [{ ...mod("m2"), enabled: false }, { ...mod("m1"), version: "2" }],
      lastPlayed: 1000, totalPlaytime: 10,
    });
    expect(again.find("forced")).toEqual({ id: "forced", name: "B", version: "1.20.1", loader: "vanilla", mods: [] });
  });

  it.each([
    ["the selected one selects the first remaining", ["x", "y", "z"], "y", "y", "x"],
    ["another one keeps the selection", ["x", "y"], "y", "x", "y"],
    ["the last one selects none", ["x"], "x", "x", null],
  ])("deleting %s", (_, names, selected, removed, expected) => {
    const store = newStore();
    for (const id of names) store.createInstance({ name: id, version: "1", loader: "vanilla", id });
    store.setSelectedId(selected);
    store.deleteInstance(removed);
    expect(store.get().selectedId).toBe(expected);
    expect(JSON.parse(localStorage.getItem(INSTANCES_KEY)!).map((i: { id: string }) => i.id)).toEqual(
      names.filter((n) => n !== removed),
    );
  });

  it.each(["[{", "{}", "null"])("removes an unreadable list (%s) and starts empty", (text) => {
    localStorage.setItem(INSTANCES_KEY, text);
    const store = newStore();
    store.load();
    expect(store.get()).toEqual({ instances: [], selectedId: null });
    expect(localStorage.getItem(INSTANCES_KEY)).toBeNull();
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
