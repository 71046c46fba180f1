import { RefreshCw } from "lucide-react";

// The Updates card in its resting state. The check itself arrives with the
// self-updater; until then the button has nothing to start.
export function UpdateCard() {
  return (
    <div className="card update-card" data-testid="update-card" data-status="idle">
      <div className="update-card-status">Check for new versions</div>
      <button type="button" className="button-secondary" disabled>
        <RefreshCw size={13} />
        Check Now
      </button>
    </div>
  );
}
