import { beforeEach, describe, expect, it, vi } from "vitest";

import { ModrinthClient, readHit, type CatalogueVersion } from "../lib/modrinth";
import { fakeBridge } from "../native/fake";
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
  localStorage.clear();
  let n = 0;
  instances = new InstanceStore(localStorage, () => `id-${++n}`);
});

describe("one mod from the catalogue", () => {
  it("records the mod after its file arrived, and a second version replaces the first", async () => {
    const native = fakeBridge({ download_mod: () => ({ success: true, path: "", message: "" }) });
    const target = instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric" });
    await installCatalogueMod(native, instances, target.id, hit, version("1.0", "crystal-1.0.jar"));
    await installCatalogueMod(native, instances, target.id, hit, version("1.1", "crystal-1.1.jar"));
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
    const target = instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric" });
    await expect(installCatalogueMod(native, instances, target.id, hit, version("1.0", "c.jar"))).rejects.toBe(
      "Download failed: HTTP 404",
    );
    expect(instances.find(target.id)!.mods).toEqual([]);
  });
});

describe("a modpack as a new instance", () => {
  it.each([
    [["fabric"], "fabric"],
    [["quilt", "fabric"], "fabric"],
    [["forge"], "forge"],
    [["neoforge", "quilt"], "quilt"],
    [["neoforge"], "vanilla"],
    [[], "vanilla"],
  ])("loaders %j make a %s instance", (loaders, loader) => {
    expect(modpackLoader(loaders)).toBe(loader);
  });

  it("downloads into a new id, then records, selects and shows the instance; Fabric API follows for Fabric", async () => {
    const native = fakeBridge({
      install_modpack: () => [
        { name: "sodium-0.5", file_name: "sodium-0.5.jar" },
        { name: "lithium", file_name: "lithium.jar" },
      ],
    });
    instances.createInstance({ name: "Old", version: "1.20.1", loader: "vanilla" });
    const client = catalogueOf([{ id: "v", game_versions: ["1.20.2"], loaders: ["fabric"], files: [{ url: "http://f/p.mrpack", filename: "p.mrpack" }] }]);
    const installed = await downloadModpack(client, native, hit, () => "new-uuid");
    expect(native.calls).toEqual([{ name: "install_modpack", args: { instanceId: "new-uuid", mrpackUrl: "http://f/p.mrpack" } }]);

    const ensureFabricApi = vi.fn(async () => {});
    const navigate = vi.fn();
    installModpackInstance({ instances, ensureFabricApi, navigate }, installed.pack, installed.mods, installed.instanceId);
    const created = instances.find("new-uuid")!;
    expect(created).toMatchObject({ name: "Crystal Pack", version: "1.20.2", loader: "fabric" });
    expect(created.loaderVersion).toBeUndefined();
    expect(created.mods).toEqual([
      { id: "mrpack-sodium-0.5.jar", name: "sodium-0.5", version: "mrpack", fileName: "sodium-0.5.jar", source: "modrinth", enabled: true },
      { id: "mrpack-lithium.jar", name: "lithium", version: "mrpack", fileName: "lithium.jar", source: "modrinth", enabled: true },
    ]);
    expect(instances.get().selectedId).toBe("new-uuid");
    expect(ensureFabricApi).toHaveBeenCalledWith("new-uuid", "1.20.2");
    expect(navigate).toHaveBeenCalledWith("home");
  });

  it("makes a NeoForge pack without game versions a plain 1.20.4 instance without Fabric API", async () => {
    const native = fakeBridge({ install_modpack: () => [] });
    const client = catalogueOf([{ id: "v", loaders: ["neoforge"], files: [{ url: "u", filename: "p.mrpack" }] }]);
    const installed = await downloadModpack(client, native, hit, () => "n");
    const ensureFabricApi = vi.fn(async () => {});
    installModpackInstance({ instances, ensureFabricApi, navigate: () => {} }, installed.pack, installed.mods, installed.instanceId);
    expect(instances.find("n")).toMatchObject({ version: "1.20.4", loader: "vanilla" });
    expect(ensureFabricApi).not.toHaveBeenCalled();
  });

  it.each([
    ["an empty version list", catalogueOf([])],
    ["a failing catalogue", catalogueOf({}, 500)],
  ])("fails before any download for %s", async (_, client) => {
    const native = fakeBridge({ install_modpack: () => [] });
    await expect(downloadModpack(client, native, hit)).rejects.toThrow("No versions found for this modpack");
    expect(native.calls).toEqual([]);
  });
});
