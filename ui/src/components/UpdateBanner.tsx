import { RefreshCw, X } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";

import { CHECK_FAILED, type UpdateController, type UpdateState } from "../app/updates";
import { useObservable } from "../stores/observable";

const SHOWN: UpdateState["status"][] = ["available", "downloading", "ready", "error"];

// The strip under the title bar that follows an update from its discovery
// to the restart. Dismissing it hides it for the rest of the run.
export function UpdateBanner({
  updates,
  dismissed,
  onDismiss,
}: {
  updates: UpdateController;
  dismissed: boolean;
  onDismiss: () => void;
}) {
  const state = useObservable(updates);
  const open = !dismissed && SHOWN.includes(state.status);
  return (
    <AnimatePresence initial={false}>
      {open && (
        <motion.div
          className="update-banner-frame"
          initial={{ height: 0, opacity: 0 }}
          animate={{ height: "auto", opacity: 1 }}
          exit={{ height: 0, opacity: 0 }}
          transition={{ duration: 0.25 }}
        >
          <BannerBody state={state} updates={updates} onDismiss={onDismiss} />
        </motion.div>
      )}
    </AnimatePresence>
  );
}

function BannerBody({ state, updates, onDismiss }: { state: UpdateState; updates: UpdateController; onDismiss: () => void }) {
  const version = state.updateInfo?.version ?? "";
  const percent = Math.round(state.progress * 100);
  const tone = state.status === "ready" ? "ready" : state.status === "error" ? "error" : "info";
  return (
    <div className={`update-banner ${tone}`} data-testid="update-banner" data-status={state.status}>
      <RefreshCw size={14} className={`update-banner-icon${state.status === "downloading" ? " spin" : ""}`} />
      <span className="update-banner-text" data-testid="update-banner-text">
        {state.status === "available" && (
          <>
            Update <span className="accent">v{version}</span> found — downloading automatically…
          </>
        )}
        {state.status === "downloading" && `Downloading update v${version}… ${percent}%`}
        {state.status === "ready" && (
          <>
            Update <span className="update-banner-green">v{version}</span> installed! Restarting in 2 seconds…
          </>
        )}
        {state.status === "error" && (state.error || CHECK_FAILED)}
      </span>
      {state.status === "downloading" && (
        <span className="update-banner-bar" data-testid="update-banner-bar">
          <span className="update-banner-fill" style={{ width: `${percent}%` }} />
        </span>
      )}
      {state.status === "ready" && (
        <button type="button" className="update-banner-button" data-testid="update-restart" onClick={() => void updates.relaunch()}>
          Restart Now
        </button>
      )}
      {state.status === "error" && (
        <>
          <button type="button" className="update-banner-button" data-testid="update-retry" onClick={() => void updates.checkForUpdate()}>
            Retry
          </button>
          <button type="button" className="update-banner-close" aria-label="Dismiss" data-testid="update-dismiss" onClick={onDismiss}>
            <X size={13} />
          </button>
        </>
      )}
    </div>
  );
}
