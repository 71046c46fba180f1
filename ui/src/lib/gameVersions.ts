// The game's releases as the New Instance dialog and the version filters
// offer them, and the loader build the dialog picks first.

import type { LoaderVersion, McVersion } from "../native";

export async function fetchReleaseVersions(base: string, fetcher: typeof fetch = fetch): Promise<McVersion[]> {
  const response = await fetcher(`${base}/mc/game/version_manifest_v2.json`);
  if (!response.ok) throw new Error(`Failed to fetch version manifest: ${response.status}`);
  const manifest = (await response.json()) as { versions?: McVersion[] };
  return (manifest.versions ?? [])
    .filter((v) => v.type === "release")
    .map(({ id, type, url, releaseTime }) => ({ id, type, url, releaseTime }));
}

// The build the dialog picks from a list ordered newest first: the newest
// stable one, else the newest.
export function preferredLoader(loaders: readonly LoaderVersion[]): string {
  return (loaders.find((l) => l.stable) ?? loaders[0])?.version ?? "";
}
