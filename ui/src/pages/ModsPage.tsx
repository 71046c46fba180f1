import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Package, Trash2, TrendingUp } from "lucide-react";
import { useState } from "react";

import { useLauncher } from "../app/AppContext";
import { describeMissing, installCatalogueMod } from "../app/catalogueInstalls";
import { useModActions } from "../app/useModActions";
import { useModUpdates, type ModUpdates } from "../app/useModUpdates";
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
import { ModUpdateButton, ModUpdateError, ModUpdatesBar } from "../components/ModUpdates";
import { PageHeader } from "../components/PageHeader";
import {
  CATEGORY_OPTIONS,
  SORT_OPTIONS,
  type CatalogueFilters,
  type CatalogueHit,
  type CatalogueVersion,
} from "../lib/modrinth";
import { useSettledText } from "../lib/useSettledText";
import type { MissingDependency } from "../native";
import type { Instance, InstanceMod } from "../stores/instances";
import { useObservable } from "../stores/observable";

export const SEARCH_WAIT_MS = 300;
const TRENDING_LIMIT = 12;

// The game version and loader of the instance narrow every read; a plain
// game asks for no loader.
export function instanceFilters(instance: Instance | null): CatalogueFilters {
  if (!instance) return {};
  return { gameVersion: instance.version, loader: instance.loader === "vanilla" ? undefined : instance.loader };
}

export function ModsPage() {
  const { instances: store } = useLauncher();
  const { instances, selectedId } = useObservable(store);
  const instance = instances.find((i) => i.id === selectedId) ?? null;
  const [tab, setTab] = useState<"browse" | "installed">("browse");
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [category, setCategory] = useState("");
  const [sort, setSort] = useState("relevance");
  const filterCount = (category ? 1 : 0) + (sort !== "relevance" ? 1 : 0);
  // What a check found stays while the player looks through the catalogue.
  const updates = useModUpdates(instance);

  return (
    <div className="page catalogue-page" data-testid="page-mods">
      <PageHeader
        title="Mods"
        subtitle={
          instance && (
            <span data-testid="mods-instance-line">
              {instance.name} · <span className="accent">{instance.version}</span> / {instance.loader}
            </span>
          )
        }
        actions={
          <>
            <FiltersButton open={filtersOpen} count={filterCount} onClick={() => setFiltersOpen((o) => !o)} />
            <div className="tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={tab === "browse"}
                className={`tab${tab === "browse" ? " active" : ""}`}
                data-testid="tab-browse"
                onClick={() => setTab("browse")}
              >
                Browse
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={tab === "installed"}
                className={`tab${tab === "installed" ? " active" : ""}`}
                data-testid="tab-installed"
                onClick={() => setTab("installed")}
              >
                Installed ({instance?.mods.length ?? 0})
              </button>
            </div>
          </>
        }
      />
      {tab === "browse" ? (
        <BrowseTab
          instance={instance}
          filtersOpen={filtersOpen}
          category={category}
          sort={sort}
          onCategory={setCategory}
          onSort={setSort}
        />
      ) : (
        <InstalledTab instance={instance} updates={updates} onBrowse={() => setTab("browse")} />
      )}
    </div>
  );
}

function BrowseTab({
  instance,
  filtersOpen,
  category,
  sort,
  onCategory,
  onSort,
}: {
  instance: Instance | null;
  filtersOpen: boolean;
  category: string;
  sort: string;
  onCategory: (value: string) => void;
  onSort: (value: string) => void;
}) {
  const { catalogue } = useLauncher();
  const [text, query, setText] = useSettledText(SEARCH_WAIT_MS);
  const [openHit, setOpenHit] = useState<string | null>(null);
  const filters = { ...instanceFilters(instance), category: category || undefined, index: sort };

  const trending = useQuery({
    queryKey: ["modrinth", "mods", "trending", filters],
    queryFn: () => catalogue.searchMods({ query: "", limit: TRENDING_LIMIT, ...filters }),
    placeholderData: keepPreviousData,
  });
  const search = useQuery({
    queryKey: ["modrinth", "mods", "search", query, filters],
    queryFn: () => catalogue.searchMods({ query, ...filters }),
    enabled: query !== "",
    // The last hits stay while the next search reads, so typing never
    // empties the list.
    placeholderData: keepPreviousData,
  });

  const searching = query !== "";
  const shown = searching ? search : trending;
  const hits = shown.data?.hits ?? [];
  const installedIds = new Set(instance?.mods.map((m) => m.sourceId).filter(Boolean));

  return (
    <>
      <SearchField value={text} placeholder="Search Modrinth..." onChange={setText} busy={searching && search.isFetching} />
      <FiltersPanel
        open={filtersOpen}
        clearable={category !== "" || sort !== "relevance"}
        onClear={() => {
          onCategory("");
          onSort("relevance");
        }}
      >
        <ChoiceField label="Category" value={category} choices={CATEGORY_OPTIONS} onChange={onCategory} testId="filter-category" />
        <ChoiceField label="Sort By" value={sort} choices={SORT_OPTIONS} onChange={onSort} testId="filter-sort" />
      </FiltersPanel>
      {!instance && (
        <p className="catalogue-note" data-testid="mods-no-instance">
          💡 Select an instance first to browse or manage mods
        </p>
      )}
      {shown.isPending && shown.isFetching ? (
        <div className="catalogue-loading" data-testid="catalogue-loading">
          <span className="spinner" />
        </div>
      ) : hits.length === 0 ? (
        searching ? (
          <p className="catalogue-empty" data-testid="catalogue-empty">
            No mods found for "{query}"
          </p>
        ) : (
          <div className="catalogue-empty" data-testid="catalogue-empty">
            <TrendingUp size={28} className="accent" />
            <p>Search for mods or browse trending</p>
          </div>
        )
      ) : (
        <div
          className="hit-list"
          data-testid="hit-list"
          data-query={searching ? query : ""}
          data-settled={!shown.isPlaceholderData && !shown.isFetching}
        >
          {hits.map((hit) => (
            <ModHit
              key={hit.id}
              hit={hit}
              instance={instance}
              installed={installedIds.has(hit.id)}
              open={openHit === hit.id}
              onToggle={() => setOpenHit((current) => (current === hit.id ? null : hit.id))}
              onInstalled={() => setOpenHit((current) => (current === hit.id ? null : current))}
            />
          ))}
        </div>
      )}
    </>
  );
}

// One mod install from a hit: which version is going in, the other files
// it brings along while it runs, and the dependencies it could not find once
// it has ended. It belongs to the hit, so that closing the version panel
// neither stops it nor loses what it found.
function useModInstall(hit: CatalogueHit, instance: Instance | null, onInstalled: () => void) {
  const { instances, native } = useLauncher();
  const [installing, setInstalling] = useState<string | null>(null);
  const [alsoInstalling, setAlsoInstalling] = useState<string[]>([]);
  const [missing, setMissing] = useState<MissingDependency[]>([]);

  const install = async (version: CatalogueVersion) => {
    if (!instance) return;
    setInstalling(version.id);
    setAlsoInstalling([]);
    setMissing([]);
    try {
      const result = await installCatalogueMod(native, instances, instance.id, hit, version, setAlsoInstalling);
      setMissing(result.missing);
      onInstalled();
    } catch (error) {
      console.error("Failed to install mod:", error);
      window.alert(`Failed to install ${hit.name}: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setInstalling(null);
      setAlsoInstalling([]);
    }
  };
  return { installing, alsoInstalling, missing, install };
}

function ModHit({
  hit,
  instance,
  installed,
  open,
  onToggle,
  onInstalled,
}: {
  hit: CatalogueHit;
  instance: Instance | null;
  installed: boolean;
  open: boolean;
  onToggle: () => void;
  onInstalled: () => void;
}) {
  const { installing, alsoInstalling, missing, install } = useModInstall(hit, instance, onInstalled);
  return (
    <div className="hit card" data-testid="mod-hit" data-project-id={hit.id}>
      <div className="hit-row">
        <ProjectIcon name={hit.name} url={hit.iconUrl} />
        <HitText name={hit.name} author={hit.author} description={hit.description} />
        <DownloadCount count={hit.downloadCount} />
        {installed ? (
          <span className="hit-installed" data-testid="hit-installed">
            Installed
          </span>
        ) : (
          instance && (
            <button type="button" className="button-secondary" data-testid="hit-install" aria-expanded={open} onClick={onToggle}>
              {installing !== null && !open && <span className="spinner small" />}
              Install
            </button>
          )
        )}
      </div>
      {open && instance && !installed && (
        <VersionPanel hit={hit} instance={instance} installing={installing} onPick={(version) => void install(version)} />
      )}
      {alsoInstalling.length > 0 && (
        <p className="version-none hit-note" data-testid="mod-also-installing">
          Also installing: {alsoInstalling.join(", ")}
        </p>
      )}
      {missing.length > 0 && (
        <p className="loader-note hit-note" role="alert" data-testid="mod-missing">
          Missing: {missing.map(describeMissing).join("; ")}
        </p>
      )}
    </div>
  );
}

function VersionPanel({
  hit,
  instance,
  installing,
  onPick,
}: {
  hit: CatalogueHit;
  instance: Instance;
  installing: string | null;
  onPick: (version: CatalogueVersion) => void;
}) {
  const { catalogue } = useLauncher();
  const filters = instanceFilters(instance);
  const versions = useQuery({
    queryKey: ["modrinth", "versions", hit.id, filters],
    queryFn: () => catalogue.listModVersions(hit.id, filters),
  });

  return (
    <div className="version-panel" data-testid="version-panel">
      <VersionList
        versions={versions.data ?? []}
        loading={versions.isPending}
        stateOf={(version) => (installing === version.id ? "downloading" : null)}
        busy={installing !== null}
        onPick={onPick}
      />
    </div>
  );
}

function InstalledTab({ instance, updates, onBrowse }: { instance: Instance | null; updates: ModUpdates; onBrowse: () => void }) {
  if (!instance || instance.mods.length === 0) {
    return (
      <div className="catalogue-empty" data-testid="installed-empty">
        <Package size={30} className="accent" />
        <p className="catalogue-empty-title">No mods installed</p>
        <p>Browse Modrinth to add mods</p>
        <button type="button" className="button-primary" data-testid="installed-browse" onClick={onBrowse}>
          Browse Mods
        </button>
      </div>
    );
  }
  return (
    <>
      <ModUpdatesBar updates={updates} />
      <div className="installed-list" data-testid="installed-list">
        {instance.mods.map((mod) => (
          <InstalledRow key={mod.id} instanceId={instance.id} mod={mod} updates={updates} />
        ))}
      </div>
    </>
  );
}

function InstalledRow({ instanceId, mod, updates }: { instanceId: string; mod: InstanceMod; updates: ModUpdates }) {
  const { busy, toggle, remove } = useModActions(instanceId, mod);
  return (
    <div className={`installed-row card${mod.enabled ? "" : " disabled"}`} data-testid="installed-row" data-file-name={mod.fileName}>
      <ProjectIcon name={mod.name} url={mod.iconUrl ?? ""} size={32} />
      <div className="hit-text">
        <span className="hit-name">{mod.name}</span>
        <span className="installed-detail">
          {mod.version} · {mod.fileName}
        </span>
        <ModUpdateError updates={updates} fileName={mod.fileName} />
      </div>
      <ModUpdateButton updates={updates} fileName={mod.fileName} />
      <button
        type="button"
        role="switch"
        aria-checked={mod.enabled}
        className={`mod-switch wide${mod.enabled ? " on" : ""}`}
        data-testid="installed-toggle"
        disabled={busy}
        onClick={toggle}
      >
        {busy ? <span className="spinner small" /> : mod.enabled ? "Enabled" : "Disabled"}
      </button>
      <button type="button" className="row-icon-button danger" data-testid="installed-remove" aria-label="Remove mod" onClick={remove}>
        <Trash2 size={13} />
      </button>
    </div>
  );
}
