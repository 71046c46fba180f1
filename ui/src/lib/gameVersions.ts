// The two remote lists the New Instance dialog offers: the game's releases
// and the Fabric loaders for one game version.

import type { FabricLoaderVersion, McVersion } from "../native";

export async function fetchReleaseVersions(base: string, fetcher: typeof fetch = fetch): Promise<McVersion[]> {
  const response = await fetcher(`${base}/mc/game/version_manifest_v2.json`);
  if (!response.ok) throw new Error(`Failed to fetch version manifest: ${response.status}`);
  const manifest = (await response.json()) as { versions?: McVersion[] };
  return (manifest.versions ?? [])
    .filter((v) => v.type === "release")
    .map(({ id, type, url, releaseTime }) => ({ id, type, url, releaseTime }));
}

// An unreachable or failing service gives an empty list: the dialog then
// simply offers no loader choice.
export async function fetchFabricLoaders(
  base: string,
  gameVersion: string,
  fetcher: typeof fetch = fetch,
): Promise<FabricLoaderVersion[]> {
  const response = await fetcher(`${base}/v2/versions/loader/${encodeURIComponent(gameVersion)}`);
  if (!response.ok) return [];
  const entries = (await response.json()) as { loader?: { version: string; stable: boolean } }[];
  return entries
    .filter((e) => e.loader && typeof e.loader.version === "string")
    .map((e) => ({ version: e.loader!.version, stable: e.loader!.stable === true }));
}

// The loader the dialog picks: the first stable one, else the first.
export function preferredLoader(loaders: FabricLoaderVersion[]): string {
  return (loaders.find((l) => l.stable) ?? loaders[0])?.version ?? "";
}
