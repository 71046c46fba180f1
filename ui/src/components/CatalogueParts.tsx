// Pieces the catalogue pages share: the project icon, the Filters button
// and panel, the search field, a labelled choice, a hit's text and the
// version list.

import { Check, Download, Search, SlidersHorizontal } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useState, type ReactNode } from "react";

import { formatCount, type CatalogueVersion } from "../lib/modrinth";

const VERSIONS_SHOWN = 8;

export function ProjectIcon({ name, url, size = 40 }: { name: string; url: string; size?: number }) {
  const [broken, setBroken] = useState(false);
  if (url && !broken) {
    return (
      <img
        className="project-icon"
        src={url}
        alt=""
        width={size}
        height={size}
        loading="lazy"
        onError={() => setBroken(true)}
      />
    );
  }
  return (
    <span className="project-icon letter" style={{ width: size, height: size }}>
      {name.charAt(0).toUpperCase()}
    </span>
  );
}

export function FiltersButton({ open, count, onClick }: { open: boolean; count: number; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`button-secondary filters-button${open ? " open" : ""}`}
      data-testid="filters-button"
      aria-expanded={open}
      onClick={onClick}
    >
      <SlidersHorizontal size={13} /> Filters
      {count > 0 && (
        <span className="filters-badge" data-testid="filters-badge">
          {count}
        </span>
      )}
    </button>
  );
}

export function SearchField({
  value,
  placeholder,
  onChange,
  busy = false,
}: {
  value: string;
  placeholder: string;
  onChange: (text: string) => void;
  busy?: boolean;
}) {
  return (
    <label className="search-field">
      <Search size={15} className="search-field-icon" />
      <input
        className="input"
        data-testid="search-input"
        type="text"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      {busy && <span className="spinner small search-field-spinner" data-testid="search-spinner" />}
    </label>
  );
}

export interface Choice {
  value: string;
  label: string;
}

export function ChoiceField({
  label,
  value,
  choices,
  onChange,
  testId,
}: {
  label: string;
  value: string;
  choices: readonly Choice[];
  onChange: (value: string) => void;
  testId: string;
}) {
  return (
    <label className="choice-field">
      <span className="field-label">{label}</span>
      <select className="input select" data-testid={testId} value={value} onChange={(e) => onChange(e.target.value)}>
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The filters under a search field, unfolding when opened; Clear shows when
// any filter differs from its default.
export function FiltersPanel({ open, clearable, onClear, children }: { open: boolean; clearable: boolean; onClear: () => void; children: ReactNode }) {
  return (
    <AnimatePresence initial={false}>
      {open && (
        <motion.div
          className="filters-panel"
          data-testid="filters-panel"
          initial={{ height: 0, opacity: 0 }}
          animate={{ height: "auto", opacity: 1 }}
          exit={{ height: 0, opacity: 0 }}
        >
          <div className="filters-row">
            {children}
            {clearable && (
              <button type="button" className="button-secondary filters-clear" data-testid="filters-clear" onClick={onClear}>
                Clear
              </button>
            )}
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}

// What a catalogue hit shows on its left: icon, name, author, summary.
export function HitText({ name, author, description }: { name: string; author?: string; description: string }) {
  return (
    <div className="hit-text">
      <span className="hit-name">{name}</span>
      {author !== undefined && <span className="hit-author">by {author}</span>}
      <span className="hit-description">{description}</span>
    </div>
  );
}

export function DownloadCount({ count }: { count: number }) {
  return (
    <span className="hit-downloads" data-testid="hit-downloads">
      <Download size={12} /> {formatCount(count)}
    </span>
  );
}

export type VersionState = "downloading" | "done" | "error" | null;

// A project's versions for the player to pick one: a spinner while they
// load, the first eight, or a note when none fits.
export function VersionList({
  versions,
  loading,
  stateOf,
  sizeOf,
  onPick,
  busy = false,
}: {
  versions: CatalogueVersion[];
  loading: boolean;
  // Every row waits, as while one of them installs.
  busy?: boolean;
  stateOf: (version: CatalogueVersion) => VersionState;
  sizeOf?: (version: CatalogueVersion) => string | null;
  onPick: (version: CatalogueVersion) => void;
}) {
  if (loading)
    return (
      <div className="version-loading">
        <span className="spinner small" /> Loading versions...
      </div>
    );
  if (versions.length === 0) return <p className="version-none">No compatible versions found.</p>;
  return (
    <div className="version-list">
      {versions.slice(0, VERSIONS_SHOWN).map((version) => {
        const state = stateOf(version);
        const size = sizeOf?.(version);
        return (
          <button
            key={version.id}
            type="button"
            className="version-row"
            data-testid="version-row"
            data-state={state ?? "idle"}
            disabled={busy || state !== null}
            onClick={() => onPick(version)}
          >
            <span className="version-number">{version.versionNumber}</span>
            <span className="version-games">
              {version.gameVersions.slice(0, 2).join(", ")}
              {size && <span className="version-size"> · {size}</span>}
            </span>
            {state === "downloading" ? (
              <span className="spinner small" />
            ) : state === "done" ? (
              <Check size={13} className="done-check" />
            ) : (
              <Download size={13} />
            )}
          </button>
        );
      })}
    </div>
  );
}
