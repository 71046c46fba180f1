// Pieces the catalogue pages share: the project icon, the Filters button,
// the search field and a labelled choice.

import { Search, SlidersHorizontal } from "lucide-react";
import { useState } from "react";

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
