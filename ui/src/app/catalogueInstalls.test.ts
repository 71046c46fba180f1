import { beforeEach, describe, expect, it, vi } from "vitest";

import { ModrinthClient, readHit, type CatalogueVersion } from "../lib/modrinth";
import { nativeOver } from "../native";
import { fakeBridge } from "../native/fake";
import { libraryBridge } from "../native/fakeLibrary";
import { InstanceStore } from "../stores/instances";
import { downloadModpack, installCatalogueMod, installModpackInstance, modpackLoader } from "./catalogueInstalls";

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
  it("records the mod after its file arrived, and a second version replaces the first", async () => {
    const native = fakeBridge({ download_mod: () => ({ success: true, path: "", message: "" }) });
    const target = await instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric" });
    await installCatalogueMod(nativeOver(native), instances, target.id, hit, version("1.0", "crystal-1.0.jar"));
    await installCatalogueMod(nativeOver(native), instances, target.id, hit, version("1.1", "crystal-1.1.jar"));
    expect(native.calls.map((c) => c.args)).toEqual([
      { instanceId: target.id, url: "http://files/crystal-1.0.jar", filename: "crystal-1.0.jar" },
      { instanceId: target.id, url: "http://files/crystal-1.1.jar", filename: "crystal-1.1.jar" },
    ]);
    expect(instances.find(target.id)!.mods).toEqual([
      {
        id: "modrinth-AANRw9Ya",
        name: "Crystal Pack",
        version: "1.1",
        fileName: "crystal-1.1.jar",
        source: "modrinth",
        sourceId: "AANRw9Ya",
        enabled: true,
        iconUrl: "http://icons/c.png",
      },
    ]);
  });

  it("leaves the record alone when the download fails", async () => {
    const native = fakeBridge({
      download_mod: () => {
        throw "Download failed: HTTP 404";
      },
    });
    const target = await instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric" });
    await expect(installCatalogueMod(nativeOver(native), instances, target.id, hit, version("1.0", "c.jar"))).rejects.toBe(
      "Download failed: HTTP 404",
    );
    expect(instances.find(target.id)!.mods).toEqual([]);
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
