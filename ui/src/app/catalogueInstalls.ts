// What installing from the catalogue does to the instance records: one mod
// into an existing instance, or a whole modpack as a new instance.

import type { CatalogueHit, CatalogueVersion, ModrinthClient } from "../lib/modrinth";
import { FALLBACK_GAME_VERSION } from "../lib/modrinth";
import type { MissingDependency, ModInstallResult, ModpackMod, ModpackProgress, Native } from "../native";
import type { InstanceMod, PackReference, InstanceStore } from "../stores/instances";

// A pack as found in the catalogue, completed with its newest release's
// id, game version and loaders.
export interface ModpackForInstance extends CatalogueHit {
  versionId?: string;
  gameVersion?: string;
}

export interface ModpackInstall {
  pack: ModpackForInstance;
  mods: InstanceMod[];
  instanceId: string;
}

// Installs one catalogue version of a mod with every dependency it requires;
// the native side downloads the files, checks them and records them, so the
// instance list follows from its announcement. The list is read again before
// this resolves so that the mod shows as installed as soon as the call ends.
// `onAlsoInstalling` hears, in the order they land, the names of the other
// files this install brings in, and nothing once it has ended.
export async function installCatalogueMod(
  native: Pick<Native, "invoke" | "listen">,
  instances: Pick<InstanceStore, "refresh">,
  instanceId: string,
  hit: CatalogueHit,
  version: CatalogueVersion,
  onAlsoInstalling?: (names: string[]) => void,
): Promise<ModInstallResult> {
  const others: string[] = [];
  const stop = onAlsoInstalling
    ? native.listen("mod-install-progress", ({ instanceId: target, name, done }) => {
        if (target !== instanceId || !done) return;
        if (name === hit.name || name === version.fileName || others.includes(name)) return;
        others.push(name);
        onAlsoInstalling([...others]);
      })
    : undefined;
  let result: ModInstallResult;
  try {
    result = await native.invoke("install_mod", { instanceId, versionId: version.id });
  } finally {
    stop?.();
  }
  await instances.refresh();
  return result;
}

// "Cloth Config — no version for 1.20.1 Fabric"; a dependency the
// catalogue gave no name for goes by its project id.
export function describeMissing(missing: MissingDependency): string {
  return `${missing.name || missing.projectId} — ${missing.reason}`;
}

export function modpackMods(records: ModpackMod[]): InstanceMod[] {
  return records.map((record) => ({
    id: `mrpack-${record.file_name}`,
    name: record.name,
    version: "mrpack",
    fileName: record.file_name,
    source: "modrinth",
    enabled: true,
  }));
}

// The instance loader a pack's loaders ask for. A pack naming several runs
// on any of them and gets the first of this list it names; one naming none
// of them is a plain game.
const PACK_LOADER_PREFERENCE = ["fabric", "quilt", "neoforge", "forge"];

export function modpackLoader(loaders: readonly string[]): string {
  return PACK_LOADER_PREFERENCE.find((loader) => loaders.includes(loader)) ?? "vanilla";
}

// Downloads a pack's files into a new instance folder and answers what the
// new instance record needs. Nothing is recorded here, so a failure leaves
// no instance behind. `onProgress` hears how far this install has got (and
// no other install's progress) until it ends.
export async function downloadModpack(
  client: ModrinthClient,
  native: Pick<Native, "invoke" | "listen">,
  hit: CatalogueHit,
  newId: () => string = () => crypto.randomUUID(),
  onProgress?: (progress: ModpackProgress) => void,
): Promise<ModpackInstall> {
  const release = await client.latestModpackVersion(hit.id);
  if (!release) throw new Error("No versions found for this modpack");
  const instanceId = newId();
  const stop = onProgress
    ? native.listen("modpack-progress", (progress) => {
        if (progress.instance_id === instanceId) onProgress(progress);
      })
    : undefined;
  let records: ModpackMod[];
  try {
    records = await native.invoke("install_modpack", { instanceId, mrpackUrl: release.mrpackUrl });
  } finally {
    stop?.();
  }
  return {
    pack: { ...hit, versionId: release.versionId, gameVersion: release.gameVersion, loaders: release.loaders },
    mods: modpackMods(records),
    instanceId,
  };
}

export interface ModpackInstanceDeps {
  instances: InstanceStore;
  navigate: (page: string) => void;
}

// The catalogue pack an instance records, when the release it came from is
// known.
export function packReference(pack: ModpackForInstance): PackReference | undefined {
  return pack.versionId ? { projectId: pack.id, versionId: pack.versionId, name: pack.name } : undefined;
}

// Records a downloaded pack as a new instance with its mods, in one write,
// selects it and shows it in the Library.
export async function installModpackInstance(
  deps: ModpackInstanceDeps,
  pack: ModpackForInstance,
  mods: InstanceMod[],
  instanceId: string,
): Promise<void> {
  const version = pack.gameVersion || FALLBACK_GAME_VERSION;
  const loader = modpackLoader(pack.loaders);
  await deps.instances.createInstance({ name: pack.name, version, loader, id: instanceId, pack: packReference(pack), mods });
  deps.instances.setSelectedId(instanceId);
  deps.navigate("home");
}
