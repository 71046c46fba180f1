import { useQuery } from "@tanstack/react-query";

import { endpoint } from "./endpoints";
import { fetchReleaseVersions } from "./gameVersions";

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
