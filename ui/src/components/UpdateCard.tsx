import { RefreshCw } from "lucide-react";

import { UNREACHABLE, shortNotes, type UpdateController } from "../app/updates";
import { useObservable } from "../stores/observable";

// The Updates card of the Settings page: where the last check stands and
// what can be done next.
export function UpdateCard({ updates, runningVersion }: { updates: UpdateController; runningVersion: string }) {
  const state = useObservable(updates);
  const version = state.updateInfo?.version ?? "";
  const percent = Math.round(state.progress * 100);
  const checkNow = (
    <button type="button" className="button-secondary" data-testid="update-check" onClick={() => void updates.checkForUpdate()}>
      <RefreshCw size={13} />
      Check Now
    </button>
  );

  let line: string;
  let under: React.ReactNode = null;
  let action: React.ReactNode = checkNow;
  switch (state.status) {
    case "idle":
      line = "Check for new versions";
      break;
    case "checking":
      line = "Checking for updates…";
      action = (
        <span className="update-card-busy">
          <span className="spinner small" /> Checking…
        </span>
      );
      break;
    case "available":
      line = `Update v${version} available!`;
      under = state.updateInfo?.body ? <span className="update-card-under">{shortNotes(state.updateInfo.body)}</span> : null;
      action = (
        <button type="button" className="button-primary" data-testid="update-download" onClick={() => void updates.downloadAndInstall()}>
          Download Update
        </button>
      );
      break;
    case "downloading":
      line = `Downloading update… ${percent}%`;
      under = (
        <span className="update-card-track wide">
          <span className="update-card-fill" style={{ width: `${percent}%` }} />
        </span>
      );
      action = (
        <span className="update-card-busy">
          <span className="spinner small" /> {percent}%
          <span className="update-card-track small">
            <span className="update-card-fill" style={{ width: `${percent}%` }} />
          </span>
        </span>
      );
      break;
    case "ready":
      line = "Update installed — restart to apply";
      action = (
        <button type="button" className="button-primary" data-testid="update-card-restart" onClick={() => void updates.relaunch()}>
          Restart Now
        </button>
      );
      break;
    case "up-to-date":
      line = "You're on the latest version";
      under = <span className="update-card-under">Emberwick Launcher v{runningVersion}</span>;
      break;
    case "error":
      line = "Update check failed";
      under = <span className="update-card-under danger">{UNREACHABLE}</span>;
      break;
  }

  return (
    <div className="card update-card" data-testid="update-card" data-status={state.status}>
      <div className="update-card-text">
        <div className="update-card-status" data-testid="update-card-status">
          {line}
        </div>
        {under}
      </div>
      {action}
    </div>
  );
}
