import { FileWarning, Package, ScrollText, Settings2, TriangleAlert, X } from "lucide-react";

import type { GameCrashed } from "../native/types";

// The causes a setting of the instance fixes, and those its mods fix.
const SETTINGS_CAUSES = new Set(["out_of_memory", "wrong_java"]);
const MOD_CAUSES = new Set(["missing_dependency", "duplicate_mods", "incompatible_mods", "mod_failed", "broken_file"]);

// Why the game stopped, where the launch progress was: the cause in red,
// what to do about it, and the way to the report, the log or the setting
// that fixes it.
export function CrashPanel({
  crash,
  instanceName,
  onOpenReport,
  onViewLog,
  onOpenSettings,
  onOpenMods,
  onDismiss,
}: {
  crash: GameCrashed;
  instanceName: string;
  onOpenReport: () => void;
  onViewLog: () => void;
  onOpenSettings: () => void;
  onOpenMods: () => void;
  onDismiss: () => void;
}) {
  return (
    <div className="launch-failure crash-panel" role="alert" data-testid="crash-panel" data-cause={crash.cause}>
      <TriangleAlert size={18} className="launch-failure-icon" />
      <div className="launch-failure-text">
        <span className="launch-failure-title crash-title" data-testid="crash-title">
          {crash.title}
        </span>
        <span className="launch-failure-message crash-detail" data-testid="crash-detail">
          {crash.detail}
        </span>
        <span className="crash-actions">
          {crash.reportPath && (
            <button type="button" className="button-secondary small" data-testid="crash-open-report" onClick={onOpenReport}>
              <FileWarning size={12} /> Open crash report
            </button>
          )}
          <button type="button" className="button-secondary small" data-testid="crash-view-log" onClick={onViewLog}>
            <ScrollText size={12} /> View log
          </button>
          {SETTINGS_CAUSES.has(crash.cause) && (
            <button type="button" className="button-secondary small" data-testid="crash-settings" onClick={onOpenSettings}>
              <Settings2 size={12} /> Instance Settings
            </button>
          )}
          {MOD_CAUSES.has(crash.cause) && (
            <button type="button" className="button-secondary small" data-testid="crash-mods" onClick={onOpenMods}>
              <Package size={12} /> Mods
            </button>
          )}
        </span>
      </div>
      <button type="button" className="modal-close" aria-label={`Dismiss the crash of ${instanceName}`} data-testid="crash-dismiss" onClick={onDismiss}>
        <X size={14} />
      </button>
    </div>
  );
}
