import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Check, Image } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { useLauncher } from "../app/AppContext";
import {
  ChoiceField,
  DownloadCount,
  FiltersButton,
  FiltersPanel,
  HitText,
  ProjectIcon,
  SearchField,
  VersionList,
} from "../components/CatalogueParts";
import { PageHeader } from "../components/PageHeader";
import {
  SORT_OPTIONS,
  formatSize,
  type CatalogueHit,
  type CatalogueVersion,
} from "../lib/modrinth";
import { useVersionChoices } from "../lib/useReleaseVersions";
import { useSettledText } from "../lib/useSettledText";
import type { Instance } from "../stores/instances";
import { useObservable } from "../stores/observable";
import { SEARCH_WAIT_MS } from "./ModsPage";

const DEFAULT_SORT = "downloads";
const DONE_SHOWN_MS = 2000;
const ERROR_BLOCKS_MS = 4000;

interface InstallState {
  packId: string;
  versionId: string;
  status: "downloading" | "done" | "error";
  error?: string;
}

// The game version the reads ask for: the filter, or the selected
// instance's version when the filter is empty, so that "Any Version" still
// finds packs the instance can use.
export function applyingVersion(filter: string, instance: Instance | null): string | undefined {
  return filter || instance?.version || undefined;
}

export function TexturesPage() {
  const { instances: store, catalogue } = useLauncher();
  const { instances, selectedId } = useObservable(store);
  const instance = instances.find((i) => i.id === selectedId) ?? null;
  const [text, query, setText] = useSettledText(SEARCH_WAIT_MS);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [versionFilter, setVersionFilter] = useState("");
  const [sort, setSort] = useState(DEFAULT_SORT);
  const [openPack, setOpenPack] = useState<string | null>(null);
  const [install, setInstallNow] = useState<InstallState | null>(null);
  // The install state outlives the version panel, which closes on success.
  const clearInstall = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(clearInstall.current), []);
  const setInstall = (state: InstallState, clearAfterMs?: number) => {
    setInstallNow(state);
    clearTimeout(clearInstall.current);
    if (clearAfterMs !== undefined) clearInstall.current = setTimeout(() => setInstallNow(null), clearAfterMs);
  };

  // The filter starts at the instance's version once that is known; after
  // that it is the player's to change.
  const instanceVersion = instance?.version;
  useEffect(() => {
    if (instanceVersion) setVersionFilter((current) => current || instanceVersion);
  }, [instanceVersion]);

  const gameVersion = applyingVersion(versionFilter, instance);
  const filterCount = (versionFilter ? 1 : 0) + (sort !== DEFAULT_SORT ? 1 : 0);
  const versionChoices = useVersionChoices(versionFilter);

  const packs = useQuery({
    queryKey: ["modrinth", "resourcepacks", query, gameVersion, sort],
    queryFn: () => catalogue.searchResourcePacks({ query, index: sort, gameVersion }),
    placeholderData: keepPreviousData,
  });
  const hits = packs.data?.hits ?? [];

  return (
    <div className="page catalogue-page" data-testid="page-textures">
      <PageHeader
        title="Texture Packs"
        icon={<Image size={18} className="page-title-icon" />}
        subtitle={
          <>
            Browse and install resource packs from Modrinth
            {instance && (
              <>
                {" · "}
                <span className="accent" data-testid="textures-instance-version">
                  {instance.version}
                </span>
              </>
            )}
          </>
        }
        actions={<FiltersButton open={filtersOpen} count={filterCount} onClick={() => setFiltersOpen((o) => !o)} />}
      />
      <SearchField value={text} placeholder="Search resource packs..." onChange={setText} busy={packs.isFetching} />
      <FiltersPanel
        open={filtersOpen}
        clearable={filterCount > 0}
        onClear={() => {
          setVersionFilter("");
          setSort(DEFAULT_SORT);
        }}
      >
        <ChoiceField label="Version" value={versionFilter} choices={versionChoices} onChange={setVersionFilter} testId="filter-version" />
        <ChoiceField label="Sort By" value={sort} choices={SORT_OPTIONS} onChange={setSort} testId="filter-sort" />
      </FiltersPanel>
      {!instance && (
        <p className="catalogue-note" data-testid="textures-no-instance">
          💡 Select an instance first to install resource packs
        </p>
      )}
      {packs.isFetching && !packs.data ? (
        <div className="catalogue-loading" data-testid="catalogue-loading">
          <span className="spinner" />
        </div>
      ) : packs.isSuccess && !packs.isPlaceholderData && hits.length === 0 ? (
        <div className="catalogue-empty" data-testid="catalogue-empty">
          <Image size={30} className="accent" />
          <p className="catalogue-empty-title">No resource packs found</p>
          <p>Try adjusting your search or filters</p>
        </div>
      ) : (
        <div className="hit-list" data-testid="hit-list" data-query={query} data-settled={!packs.isPlaceholderData && !packs.isFetching}>
          {hits.map((hit) => (
            <PackRow
              key={hit.id}
              hit={hit}
              instance={instance}
              gameVersion={gameVersion}
              open={openPack === hit.id}
              install={install?.packId === hit.id ? install : null}
              onToggle={() => setOpenPack((current) => (current === hit.id ? null : hit.id))}
              onInstall={setInstall}
              onInstalled={() => setOpenPack(null)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function PackRow({
  hit,
  instance,
  gameVersion,
  open,
  install,
  onToggle,
  onInstall,
  onInstalled,
}: {
  hit: CatalogueHit;
  instance: Instance | null;
  gameVersion: string | undefined;
  open: boolean;
  install: InstallState | null;
  onToggle: () => void;
  onInstall: (state: InstallState, clearAfterMs?: number) => void;
  onInstalled: () => void;
}) {
  return (
    <div className="hit card" data-testid="pack-row" data-project-id={hit.id}>
      <div className="hit-row">
        <ProjectIcon name={hit.name} url={hit.iconUrl} />
        <HitText name={hit.name} author={hit.author} description={hit.description} />
        <DownloadCount count={hit.downloadCount} />
        {hit.gameVersions[0] && <span className="hit-game-version accent">{hit.gameVersions[0]}</span>}
        {install?.status === "done" && (
          <span className="hit-installed" data-testid="pack-done">
            <Check size={13} /> Installed
          </span>
        )}
        {instance && (
          <button type="button" className="button-secondary" data-testid="pack-install" aria-expanded={open} onClick={onToggle}>
            Install
          </button>
        )}
      </div>
      {open && instance && (
        <PackVersions
          hit={hit}
          instance={instance}
          gameVersion={gameVersion}
          install={install}
          onInstall={onInstall}
          onInstalled={onInstalled}
        />
      )}
    </div>
  );
}

function PackVersions({
  hit,
  instance,
  gameVersion,
  install,
  onInstall,
  onInstalled,
}: {
  hit: CatalogueHit;
  instance: Instance;
  gameVersion: string | undefined;
  install: InstallState | null;
  onInstall: (state: InstallState, clearAfterMs?: number) => void;
  onInstalled: () => void;
}) {
  const { catalogue, native } = useLauncher();
  const versions = useQuery({
    queryKey: ["modrinth", "resourcepack-versions", hit.id, gameVersion],
    queryFn: () => catalogue.listResourcePackVersions(hit.id, gameVersion),
  });

  const installVersion = async (version: CatalogueVersion) => {
    const base = { packId: hit.id, versionId: version.id };
    onInstall({ ...base, status: "downloading" });
    try {
      await native.invoke("download_resource_pack", {
        instanceId: instance.id,
        url: version.downloadUrl,
        filename: version.fileName,
      });
    } catch (error) {
      console.error("Failed to install resource pack:", error);
      onInstall({ ...base, status: "error", error: String(error) }, ERROR_BLOCKS_MS);
      return;
    }
    // The row keeps the done mark after the panel has closed.
    onInstall({ ...base, status: "done" }, DONE_SHOWN_MS);
    onInstalled();
  };

  return (
    <div className="version-panel" data-testid="version-panel">
      <VersionList
        versions={versions.data ?? []}
        loading={versions.isPending}
        stateOf={(version) => (install?.versionId === version.id ? install.status : null)}
        sizeOf={(version) => (version.fileSize > 0 ? formatSize(version.fileSize) : null)}
        onPick={(version) => void installVersion(version)}
      />
    </div>
  );
}
