// The pieces both mod lists show for updates: the bar above the list with
// "Check for updates" and "Update all", and a row's own update button and
// failure.

import { CircleArrowUp, RefreshCw } from "lucide-react";

import type { ModUpdates } from "../app/useModUpdates";

export function ModUpdatesBar({ updates }: { updates: ModUpdates }) {
  const { checking, checked, checkError, count, unknown, updatingAll, busy } = updates;
  const note =
    checked && !checking
      ? [count === 0 && "All mods are up to date", unknown > 0 && `${unknown} ${unknown === 1 ? "mod" : "mods"} not in the catalogue`]
          .filter(Boolean)
          .join(" · ")
      : "";
  return (
    <div className="mod-updates-bar" data-testid="mod-updates-bar">
      <button
        type="button"
        className="button-secondary"
        data-testid="mods-check-updates"
        disabled={busy}
        onClick={() => void updates.check()}
      >
        {checking ? <span className="spinner small" /> : <RefreshCw size={13} />}
        {checking ? "Checking..." : "Check for updates"}
      </button>
      {count > 0 && (
        <button type="button" className="button-secondary" data-testid="mods-update-all" disabled={busy} onClick={() => void updates.updateAll()}>
          {updatingAll ? <span className="spinner small" /> : <CircleArrowUp size={13} />}
          Update all ({count})
        </button>
      )}
      {checkError !== null ? (
        <span className="pack-error" role="alert" data-testid="mods-check-error">
          {checkError}
        </span>
      ) : (
        note && (
          <span className="mod-updates-note" data-testid="mods-updates-note">
            {note}
          </span>
        )
      )}
    </div>
  );
}

// "Update to 2.1" on a row whose mod has a newer version; the small form
// fits the Library's compact rows.
export function ModUpdateButton({ updates, fileName, compact = false }: { updates: ModUpdates; fileName: string; compact?: boolean }) {
  const { mark, busy } = updates.row(fileName);
  if (!mark) return null;
  return (
    <button
      type="button"
      className={`button-secondary${compact ? " compact" : ""}`}
      data-testid={`mod-update-${fileName}`}
      disabled={updates.busy}
      onClick={() => void updates.update(fileName)}
    >
      {busy ? <span className="spinner small" /> : <CircleArrowUp size={compact ? 11 : 13} />}
      Update to {mark.newVersion}
    </button>
  );
}

export function ModUpdateError({ updates, fileName }: { updates: ModUpdates; fileName: string }) {
  const { error } = updates.row(fileName);
  if (error === null) return null;
  return (
    <span className="pack-error mod-update-error" title={error} data-testid="mod-update-error">
      {error}
    </span>
  );
}
