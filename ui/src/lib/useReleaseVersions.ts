import { useQuery } from "@tanstack/react-query";

import { endpoint } from "./endpoints";
import { fetchReleaseVersions } from "./gameVersions";
import { gameVersionFilterList } from "./modrinth";

// The game's releases, newest first. The manifest is read once per run and
// a successful answer is kept, whichever page asked first.
export function useReleaseVersions(enabled = true) {
  return useQuery({
    queryKey: ["release-versions"],
    queryFn: () => fetchReleaseVersions(endpoint("version_manifest")),
    enabled,
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

// The choices of a game-version filter: "Any Version", then the filter list
// with the manifest's newer releases. A chosen version the list does not
// carry (an instance of an older game) is offered too, so the field shows
// what is applied.
export function useVersionChoices(chosen = ""): { value: string; label: string }[] {
  const releases = useReleaseVersions();
  const versions = gameVersionFilterList(releases.data?.map((r) => r.id));
  if (chosen && !versions.includes(chosen)) versions.unshift(chosen);
  return [{ value: "", label: "Any Version" }, ...versions.map((v) => ({ value: v, label: v }))];
}
