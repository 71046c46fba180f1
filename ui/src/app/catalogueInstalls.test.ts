import { beforeEach, describe, expect, it, vi } from "vitest";

import { ModrinthClient, readHit, type CatalogueVersion } from "../lib/modrinth";
import { nativeOver } from "../native";
import { fakeBridge } from "../native/fake";
import { libraryBridge } from "../native/fakeLibrary";
import { InstanceStore } from "../stores/instances";
import { describeMissing, downloadModpack, installCatalogueMod, installModpackInstance, modpackLoader } from "./catalogueInstalls";

const hit = readHit({ project_id: "AANRw9Ya", title: "Crystal Pack", author: "a", icon_url: "http://icons/c.png" });

function version(versionNumber: string, fileName: string): CatalogueVersion {
  return {
    id: versionNumber,
    name: versionNumber,
    versionNumber,
    gameVersions: ["1.20.1"],
    loaders: ["fabric"],
    downloadUrl: `http://files/${fileName}`,
    fileName,
    fileSize: 1,
    datePublished: "",
    dependencies: [],
  };
}

// A catalogue whose project version list is `versions`.
const catalogueOf = (versions: unknown, status = 200) =>
  new ModrinthClient(
    () => "http://api",
    (async () => new Response(JSON.stringify(versions), { status })) as typeof fetch,
  );

let instances: InstanceStore;
beforeEach(() => {
  instances = new InstanceStore(nativeOver(libraryBridge()));
});

describe("one mod from the catalogue", () => {
  it("asks for the chosen version and hears the other files of this install as they land", async () => {
    const heard: string[][] = [];
    const native = fakeBridge({
      install_mod: (args) => {
        const { instanceId } = args as { instanceId: string };
        const land = (name: string, done = true, onto = instanceId) => native.emit("mod-install-progress", { instanceId: onto, name, done });
        land("Fabric API", false);
        land("Fabric API");
        land("Crystal Pack");
        land("crystal-1.0.jar");
        land("Other Instance Mod", true, "elsewhere");
        land("Cloth Config");
        land("Fabric API");
        return { installed: [], alreadyPresent: ["P7dR8mSH"], missing: [{ projectId: "mOgUt4GM", reason: "no version for 1.20.1 Fabric" }] };
      },
    });
    const result = await installCatalogueMod(nativeOver(native), instances, "target", hit, version("1.0", "crystal-1.0.jar"), (names) =>
      heard.push(names),
    );
    native.emit("mod-install-progress", { instanceId: "target", name: "Late", done: true });
    expect(native.calls.filter((c) => c.name === "install_mod").map((c) => c.args)).toEqual([{ instanceId: "target", versionId: "1.0" }]);
    expect(heard).toEqual([["Fabric API"], ["Fabric API", "Cloth Config"]]);
    expect(result.missing).toEqual([{ projectId: "mOgUt4GM", reason: "no version for 1.20.1 Fabric" }]);
    expect(describeMissing(result.missing[0])).toBe("mOgUt4GM — no version for 1.20.1 Fabric");
    expect(describeMissing({ projectId: "x", name: "Mod Menu", reason: "not found" })).toBe("Mod Menu — not found");
  });

  it("rejects with the native message when the install fails", async () => {
    const native = fakeBridge({
      install_mod: () => {
        throw "Crystal Pack cannot be used with Shard Pack";
      },
    });
    await expect(installCatalogueMod(nativeOver(native), instances, "target", hit, version("1.0", "c.jar"), () => {})).rejects.toBe(
      "Crystal Pack cannot be used with Shard Pack",
    );
  });
});

describe("a modpack as a new instance", () => {
  it.each([
    [["fabric"], "fabric"],
    [["quilt", "fabric"], "fabric"],
    [["quilt"], "quilt"],
    [["neoforge", "quilt"], "quilt"],
    [["forge"], "forge"],
    [["neoforge"], "neoforge"],
    [["forge", "neoforge"], "neoforge"],
    [["datapack"], "vanilla"],
    [[], "vanilla"],
  ])("loaders %j make a %s instance", (loaders, loader) => {
    expect(modpackLoader(loaders)).toBe(loader);
  });

  it("downloads into a new id, then records the instance with its pack, selects and shows it, and records its mods", async () => {
    const native = fakeBridge({
      install_modpack: () => [
        { name: "sodium-0.5", file_name: "sodium-0.5.jar" },
        { name: "lithium", file_name: "lithium.jar" },
      ],
    });
    await instances.createInstance({ name: "Old", version: "1.20.1", loader: "vanilla" });
    const client = catalogueOf([{ id: "v7", game_versions: ["1.20.2"], loaders: ["fabric"], files: [{ url: "http://f/p.mrpack", filename: "p.mrpack" }] }]);
    const installed = await downloadModpack(client, nativeOver(native), hit, () => "new-uuid");
    expect(native.calls).toEqual([{ name: "install_modpack", args: { instanceId: "new-uuid", mrpackUrl: "http://f/p.mrpack" } }]);

    const navigate = vi.fn();
    await installModpackInstance({ instances, navigate }, installed.pack, installed.mods, installed.instanceId);
    const created = instances.find("new-uuid")!;
    expect(created).toMatchObject({
      name: "Crystal Pack",
      version: "1.20.2",
      loader: "fabric",
      loaderVersion: null,
      pack: { projectId: "AANRw9Ya", versionId: "v7", name: "Crystal Pack" },
    });
    expect(created.mods).toEqual([
      { id: "mrpack-sodium-0.5.jar", name: "sodium-0.5", version: "mrpack", fileName: "sodium-0.5.jar", source: "modrinth", enabled: true },
      { id: "mrpack-lithium.jar", name: "lithium", version: "mrpack", fileName: "lithium.jar", source: "modrinth", enabled: true },
    ]);
    expect(instances.get().selectedId).toBe("new-uuid");
    expect(navigate).toHaveBeenCalledWith("home");
  });

  it("makes a NeoForge pack without game versions a 1.20.4 NeoForge instance", async () => {
    const native = fakeBridge({ install_modpack: () => [] });
    const client = catalogueOf([{ id: "v", loaders: ["neoforge"], files: [{ url: "u", filename: "p.mrpack" }] }]);
    const installed = await downloadModpack(client, nativeOver(native), hit, () => "n");
    await installModpackInstance({ instances, navigate: () => {} }, installed.pack, installed.mods, installed.instanceId);
    expect(instances.find("n")).toMatchObject({ version: "1.20.4", loader: "neoforge" });
  });

  it("records no pack for a release without an id", async () => {
    await installModpackInstance({ instances, navigate: () => {} }, { ...hit, gameVersion: "1.20.1" }, [], "n");
    expect(instances.find("n")?.pack).toBeNull();
  });

  it.each([
    ["an empty version list", catalogueOf([])],
    ["a failing catalogue", catalogueOf({}, 500)],
  ])("fails before any download for %s", async (_, client) => {
    const native = fakeBridge({ install_modpack: () => [] });
    await expect(downloadModpack(client, nativeOver(native), hit)).rejects.toThrow("No versions found for this modpack");
    expect(native.calls).toEqual([]);
  });
});
