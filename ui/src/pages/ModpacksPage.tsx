import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Check, Download, Layers } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useRef, useState } from "react";

import { useLauncher } from "../app/AppContext";
import { downloadModpack } from "../app/catalogueInstalls";
import { ChoiceField, FiltersButton, FiltersPanel, HitText, ProjectIcon, SearchField } from "../components/CatalogueParts";
import { PageHeader } from "../components/PageHeader";
import {
  LOADER_OPTIONS,
  SORT_OPTIONS,
  formatCount,
  type CatalogueHit,
} from "../lib/modrinth";
import { useSettledText } from "../lib/useSettledText";
import { useVersionChoices } from "../lib/useReleaseVersions";
import { SEARCH_WAIT_MS } from "./ModsPage";

const PACK_LIMIT = 20;
const DEFAULT_SORT = "downloads";
const DONE_SHOWN_MS = 2000;
const ERROR_SHOWN_MS = 4000;

// While downloading, the files placed so far out of the pack's files, once
// the native side has counted them.
type InstallState =
  | { status: "idle" }
  | { status: "downloading"; done?: number; total?: number }
  | { status: "done" }
  | { status: "error"; message: string };

// The installing button's words: the file count once there is one.
export function installingLabel(state: { done?: number; total?: number }): string {
  return state.total ? `Installing ${state.done ?? 0}/${state.total}` : "Installing...";
}

// The loader a card names: the hit's own loader list when the catalogue
// gives one, else the first loader among its categories, where the search
// answers put them.
export function packLoaderLabel(hit: CatalogueHit): string | null {
  const value = hit.loaders[0] ?? hit.categories.find((c) => LOADER_OPTIONS.some((l) => l.value !== "" && l.value === c));
  if (!value) return null;
  return LOADER_OPTIONS.find((l) => l.value === value)?.label ?? value;
}

export function ModpacksPage() {
  const { catalogue } = useLauncher();
  const [text, query, setText] = useSettledText(SEARCH_WAIT_MS);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [version, setVersion] = useState("");
  const [loader, setLoader] = useState("");
  const [sort, setSort] = useState(DEFAULT_SORT);
  const versionChoices = useVersionChoices();
  const filterCount = (version ? 1 : 0) + (loader ? 1 : 0) + (sort !== DEFAULT_SORT ? 1 : 0);

  const packs = useQuery({
    queryKey: ["modrinth", "modpacks", query, version, loader, sort],
    queryFn: () =>
      catalogue.searchModpacks({
        query,
        limit: PACK_LIMIT,
        index: sort,
        gameVersion: version || undefined,
        loader: loader || undefined,
      }),
    // The last packs stay while the next read runs, so typing or changing
    // a filter never empties the page.
    placeholderData: keepPreviousData,
  });
  const hits = packs.data?.hits ?? [];

  return (
    <div className="page catalogue-page" data-testid="page-modpacks">
      <PageHeader
        title="Modpacks"
        subtitle="Browse and install complete modpacks from Modrinth"
        actions={<FiltersButton open={filtersOpen} count={filterCount} onClick={() => setFiltersOpen((o) => !o)} />}
      />
      <SearchField value={text} placeholder="Search modpacks..." onChange={setText} busy={packs.isFetching} />
      <FiltersPanel
        open={filtersOpen}
        clearable={filterCount > 0}
        onClear={() => {
          setVersion("");
          setLoader("");
          setSort(DEFAULT_SORT);
        }}
      >
        <ChoiceField label="Version" value={version} choices={versionChoices} onChange={setVersion} testId="filter-version" />
        <ChoiceField label="Loader" value={loader} choices={LOADER_OPTIONS} onChange={setLoader} testId="filter-loader" />
        <ChoiceField label="Sort By" value={sort} choices={SORT_OPTIONS} onChange={setSort} testId="filter-sort" />
      </FiltersPanel>
      {packs.isFetching && !packs.data ? (
        <div className="catalogue-loading" data-testid="catalogue-loading">
          <span className="spinner" />
        </div>
      ) : packs.isSuccess && !packs.isPlaceholderData && hits.length === 0 ? (
        <div className="catalogue-empty" data-testid="catalogue-empty">
          <Layers size={30} className="accent" />
          <p className="catalogue-empty-title">No modpacks found</p>
          <p>Try adjusting your search or filters</p>
        </div>
      ) : (
        <div className="pack-grid" data-testid="pack-grid" data-settled={!packs.isPlaceholderData && !packs.isFetching}>
          {hits.map((hit, index) => (
            <PackCard key={hit.id} hit={hit} index={index} />
          ))}
        </div>
      )}
    </div>
  );
}

function PackCard({ hit, index }: { hit: CatalogueHit; index: number }) {
  const { catalogue, native, installModpackInstance } = useLauncher();
  const [state, setState] = useState<InstallState>({ status: "idle" });
  const backToIdle = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(backToIdle.current), []);

  const settle = (next: InstallState, shownMs: number) => {
    setState(next);
    backToIdle.current = setTimeout(() => setState({ status: "idle" }), shownMs);
  };

  const install = async () => {
    setState({ status: "downloading" });
    let installed;
    try {
      installed = await downloadModpack(catalogue, native, hit, undefined, (progress) =>
        setState((current) =>
          current.status === "downloading" ? { status: "downloading", done: progress.current, total: progress.total } : current,
        ),
      );
    } catch (error) {
      settle({ status: "error", message: error instanceof Error ? error.message : String(error) }, ERROR_SHOWN_MS);
      return;
    }
    try {
      await installModpackInstance(installed.pack, installed.mods, installed.instanceId);
    } catch (error) {
      settle({ status: "error", message: String(error) }, ERROR_SHOWN_MS);
      return;
    }
    settle({ status: "done" }, DONE_SHOWN_MS);
  };

  const loader = packLoaderLabel(hit);
  return (
    <motion.div
      className="pack-card card"
      data-testid="pack-card"
      data-project-id={hit.id}
      data-state={state.status}
      initial={{ opacity: 0, y: 6 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ delay: Math.min(index, 10) * 0.03 }}
    >
      <div className="pack-head">
        <ProjectIcon name={hit.name} url={hit.iconUrl} size={48} />
        <HitText name={hit.name} description={hit.description} />
      </div>
      <div className="pack-facts">
        <span className="fact-icon">
          <Download size={12} /> {formatCount(hit.downloadCount)}
        </span>
        <span>{hit.author}</span>
        {hit.gameVersions[0] && <span className="accent">{hit.gameVersions[0]}</span>}
        {loader && <span className="pack-loader">{loader}</span>}
      </div>
      {state.status === "error" && (
        <p className="pack-error" data-testid="pack-error">
          {state.message}
        </p>
      )}
      <button
        type="button"
        className={`state-button pack-install ${state.status}`}
        data-testid="pack-install"
        disabled={state.status !== "idle"}
        onClick={() => void install()}
      >
        {state.status === "downloading" ? (
          <>
            <span className="spinner small" /> {installingLabel(state)}
          </>
        ) : state.status === "done" ? (
          <>
            <Check size={13} /> Installed
          </>
        ) : (
          <>
            <Download size={13} /> Install
          </>
        )}
      </button>
    </motion.div>
  );
}
