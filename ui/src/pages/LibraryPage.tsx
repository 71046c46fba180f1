import {
  Check,
  ChevronRight,
  CircleCheck,
  Clock,
  FolderOpen,
  MonitorUp,
  Package,
  Pencil,
  Play,
  Plus,
  Settings2,
  Share,
  Square,
  Trash2,
  TriangleAlert,
  X,
  Zap,
} from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";

import { useLauncher } from "../app/AppContext";
import { isBusy, type LaunchState } from "../app/launch";
import { useModActions } from "../app/useModActions";
import { useModUpdates, type ModUpdates } from "../app/useModUpdates";
import { GameConsole } from "../components/GameConsole";
import { InstanceSettingsDialog } from "../components/InstanceSettingsDialog";
import { ModUpdateButton, ModUpdateError, ModUpdatesBar } from "../components/ModUpdates";
import { ExportDialog, ImportMenu, PackUpdateButton } from "../components/PackTransfers";
import { CrashPanel } from "../components/CrashPanel";
import { crashReportName, InstanceTabBar, TabPanel, type InstanceTab } from "../components/instance/InstanceTabs";
import { LogsTab } from "../components/instance/LogsTab";
import { ScreenshotsTab } from "../components/instance/ScreenshotsTab";
import { ServersTab } from "../components/instance/ServersTab";
import { WorldsTab } from "../components/instance/WorldsTab";
import { PageHeader } from "../components/PageHeader";
import { opensWorldsDirectly } from "../lib/instanceContent";
import { formatLastPlayed, formatPlaytime } from "../lib/time";
import { invoke } from "../native";
import { loaderBadge, type Instance, type InstanceMod } from "../stores/instances";
import { useObservable } from "../stores/observable";

const PICKAXE = "⛏️";

// A large library first paints the rows a window can show and adds the rest
// in batches over the next frames, so it appears as fast as a small one.
export const FIRST_ROWS = 40;
const ROWS_PER_FRAME = 120;
// Only the rows in view when the page opens slide in; the rest just appear.
const ANIMATED_ROWS = 12;

// Marks, once per page load, the frame that first shows the instance list,
// so that how long a large library takes to appear can be measured.
let listMarked = false;
function useListPaintedMark(count: number) {
  useEffect(() => {
    if (listMarked || count === 0) return;
    listMarked = true;
    requestAnimationFrame(() => performance.mark("emberwick-library-painted"));
  }, [count]);
}

// How many of `count` rows to render: FIRST_ROWS at once, then more each frame.
function useRowsShown(count: number): number {
  const [shown, setShown] = useState(FIRST_ROWS);
  useEffect(() => {
    if (shown >= count) return;
    const frame = requestAnimationFrame(() => setShown((n) => n + ROWS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [shown, count]);
  return shown;
}
// How long a finished action's message stays; warnings stay until dismissed.
export const TOAST_SHOWN_MS = 3000;

// A short message about an action on an instance.
interface Toast {
  text: string;
  warning: boolean;
}
type Notify = (toast: Toast) => void;

function logFailure(prefix: string) {
  return (error: unknown) => console.error(prefix, error);
}

function openFolder(instanceId: string) {
  invoke("open_mods_folder", { instanceId }).catch(logFailure("Could not open mods folder:"));
}

// Facts separated by dots.
function Facts({ children }: { children: ReactNode[] }) {
  const shown = children.filter(Boolean);
  return (
    <span className="facts">
      {shown.map((fact, i) => (
        <Fragment key={i}>
          {i > 0 && <span className="fact-dot">·</span>}
          {fact}
        </Fragment>
      ))}
    </span>
  );
}

function LoaderBadge({ loader }: { loader: string }) {
  const { label, colour } = loaderBadge(loader);
  return (
    <span className="loader-badge" style={{ color: colour, borderColor: `${colour}55`, background: `${colour}1a` }}>
      {label}
    </span>
  );
}

export function LibraryPage() {
  const { instances: store, launch } = useLauncher();
  const { instances, selectedId } = useObservable(store);
  const launchState = useObservable(launch);
  const selected = instances.find((i) => i.id === selectedId) ?? null;
  const running = launchState.progress.status === "running";
  const [toast, setToast] = useState<Toast | null>(null);

  useEffect(() => {
    if (!toast || toast.warning) return;
    const timer = setTimeout(() => setToast(null), TOAST_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  return (
    <div className="page library-page" data-testid="page-home">
      <PageHeader title="Library" subtitle="Your game instances" />
      <TopArea launchState={launchState} selected={selected} notify={setToast} />
      <InstanceList instances={instances} selectedId={selectedId} launchState={launchState} notify={setToast} />
      <GameConsole running={running} instanceId={selectedId} />
      {toast && (
        <div
          className={`library-toast${toast.warning ? " warning" : ""}`}
          role={toast.warning ? "alert" : "status"}
          data-testid="library-toast"
        >
          {toast.warning ? <TriangleAlert size={15} className="library-toast-icon" /> : <CircleCheck size={15} className="library-toast-icon" />}
          <span className="library-toast-text">{toast.text}</span>
          <button type="button" className="modal-close" aria-label="Dismiss" data-testid="library-toast-dismiss" onClick={() => setToast(null)}>
            <X size={13} />
          </button>
        </div>
      )}
    </div>
  );
}

// What the selected instance's card shows: a tab, the log open in the Logs
// tab, and whether its settings are open. The crash panel sets it too.
interface CardView {
  tab: InstanceTab;
  logName: string | null;
  settingsOpen: boolean;
}

function TopArea({ launchState, selected, notify }: { launchState: LaunchState; selected: Instance | null; notify: Notify }) {
  const { launch, instances: store, navigate } = useLauncher();
  const { instances } = useObservable(store);
  const { progress, runningId, failure } = launchState;
  const [view, setView] = useState<CardView>({ tab: "overview", logName: null, settingsOpen: false });
  const selectedId = selected?.id;
  useEffect(() => setView((v) => ({ ...v, logName: null })), [selectedId]);
  if (isBusy(progress)) {
    const percent = Math.round(progress.progress * 100);
    return (
      <div className="progress-panel card" data-testid="progress-panel" data-status={progress.status}>
        <div className="progress-row">
          <span className="spinner" />
          <span className="progress-message" data-testid="progress-message">
            {progress.message}
          </span>
          <span className="progress-percent accent" data-testid="progress-percent">
            {percent}%
          </span>
          {progress.status === "running" && runningId && (
            <button type="button" className="kill-button" data-testid="progress-kill" onClick={() => launch.killInstance(runningId)}>
              <Square size={12} /> Kill
            </button>
          )}
        </div>
        <div className="progress-track">
          <div className="progress-fill" style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
        </div>
      </div>
    );
  }
  const crash = launchState.crash;
  const crashed = crash ? instances.find((i) => i.id === crash.instanceId) ?? null : null;
  const showIn = (tab: InstanceTab, logName: string | null = null) => {
    if (crashed) store.setSelectedId(crashed.id);
    setView({ tab, logName, settingsOpen: false });
  };
  return (
    <>
      {crash && (
        <CrashPanel
          crash={crash}
          instanceName={crashed?.name ?? "The game"}
          onOpenReport={() => showIn("logs", crashReportName(crash.reportPath))}
          onViewLog={() => showIn("logs", "logs/latest.log")}
          onOpenSettings={() => {
            if (crashed) store.setSelectedId(crashed.id);
            setView({ tab: "overview", logName: null, settingsOpen: true });
          }}
          onOpenMods={() => {
            if (crashed) store.setSelectedId(crashed.id);
            navigate("mods");
          }}
          onDismiss={() => launch.dismissCrash()}
        />
      )}
      {failure && (
        <div className="launch-failure" role="alert" data-testid="launch-failure">
          <TriangleAlert size={18} className="launch-failure-icon" />
          <div className="launch-failure-text">
            <span className="launch-failure-title">{failure.instanceName} could not start</span>
            <span className="launch-failure-message" data-testid="launch-failure-message">
              {failure.message}
            </span>
          </div>
          <button type="button" className="modal-close" aria-label="Dismiss" data-testid="launch-failure-dismiss" onClick={() => launch.dismissFailure()}>
            <X size={14} />
          </button>
        </div>
      )}
      {selected && <HeaderCard instance={selected} notify={notify} view={view} setView={setView} />}
    </>
  );
}

function HeaderCard({
  instance,
  notify,
  view,
  setView,
}: {
  instance: Instance;
  notify: Notify;
  view: CardView;
  setView: (change: (view: CardView) => CardView) => void;
}) {
  const { launch } = useLauncher();
  const [modsOpen, setModsOpen] = useState(false);
  const settingsOpen = view.settingsOpen;
  const setSettingsOpen = (open: boolean) => setView((v) => ({ ...v, settingsOpen: open }));
  const [exportOpen, setExportOpen] = useState(false);
  const tab = view.tab;
  // What a check found stays while the mod panel is folded away.
  const updates = useModUpdates(instance);
  const modCount = instance.mods.length;
  return (
    <div className="instance-header card" data-testid="instance-header">
      <div className="instance-header-row">
        <span className="instance-icon large">{PICKAXE}</span>
        <div className="instance-header-text">
          <span className="instance-header-name" data-testid="instance-header-name">
            {instance.name}
          </span>
          <Facts>
            {[
              <span key="v">{instance.version}</span>,
              <LoaderBadge key="l" loader={instance.loader} />,
              <span key="m" className="fact-icon">
                <Package size={12} /> {modCount} mods
              </span>,
              instance.lastPlayed !== null && (
                <span key="p" className="fact-icon" data-testid="instance-last-played">
                  <Clock size={12} /> {formatLastPlayed(instance.lastPlayed)}
                </span>
              ),
              instance.totalPlaytime > 0 && (
                <span key="t" data-testid="instance-playtime">
                  {formatPlaytime(instance.totalPlaytime)} played
                </span>
              ),
            ]}
          </Facts>
        </div>
        <div className="instance-header-actions">
          <button type="button" className="button-secondary" data-testid="header-folder" onClick={() => openFolder(instance.id)}>
            <FolderOpen size={13} /> Folder
          </button>
          {modCount > 0 && (
            <button
              type="button"
              className="button-secondary"
              data-testid="header-mods"
              onClick={() => {
                setView((v) => ({ ...v, tab: "overview" }));
                setModsOpen((o) => (tab === "overview" ? !o : true));
              }}
            >
              <Package size={13} /> Mods
            </button>
          )}
          {instance.pack && <PackUpdateButton instance={instance} notify={notify} />}
          <button type="button" className="button-secondary" data-testid="header-export" onClick={() => setExportOpen(true)}>
            <Share size={13} /> Export
          </button>
          <button type="button" className="button-secondary" data-testid="header-settings" onClick={() => setSettingsOpen(true)}>
            <Settings2 size={13} /> Settings
          </button>
          <button type="button" className="button-primary pulse-glow" data-testid="header-play" onClick={() => launch.launchInstance(instance)}>
            <Play size={14} /> Play
          </button>
        </div>
      </div>
      <InstanceTabBar tab={tab} onChange={(next) => setView((v) => ({ ...v, tab: next, logName: null }))} />
      {tab !== "overview" && (
        <TabPanel tab={tab}>
          {tab === "worlds" && (
            <WorldsTab
              instance={instance}
              notify={notify}
              onPlay={
                opensWorldsDirectly(instance.version)
                  ? (world) => void launch.launchInstance(instance, { singleplayer: world.folder })
                  : undefined
              }
            />
          )}
          {tab === "servers" && (
            <ServersTab
              instance={instance}
              notify={notify}
              onJoin={(server) => void launch.launchInstance(instance, { multiplayer: server.address })}
            />
          )}
          {tab === "screenshots" && <ScreenshotsTab instance={instance} notify={notify} />}
          {tab === "logs" && <LogsTab key={view.logName ?? ""} instance={instance} openName={view.logName} />}
        </TabPanel>
      )}
      <AnimatePresence initial={false}>
        {tab === "overview" && modsOpen && modCount > 0 && (
          <motion.div
            className="mod-panel"
            data-testid="mod-panel"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
          >
            <ModPanel instance={instance} updates={updates} />
          </motion.div>
        )}
      </AnimatePresence>
      <InstanceSettingsDialog instance={instance} open={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <ExportDialog instance={instance} open={exportOpen} onClose={() => setExportOpen(false)} notify={notify} />
    </div>
  );
}

function ModPanel({ instance, updates }: { instance: Instance; updates: ModUpdates }) {
  return (
    <>
      <ModUpdatesBar updates={updates} />
      <div className="mod-panel-scroll">
        {instance.mods.map((mod) => (
          <ModRow key={mod.id} instanceId={instance.id} mod={mod} updates={updates} />
        ))}
      </div>
    </>
  );
}

function ModRow({ instanceId, mod, updates }: { instanceId: string; mod: InstanceMod; updates: ModUpdates }) {
  const { busy, toggle, remove } = useModActions(instanceId, mod);
  return (
    <div className={`mod-row${mod.enabled ? "" : " disabled"}`} data-testid="mod-row" data-file-name={mod.fileName}>
      {mod.iconUrl ? <img className="mod-icon" src={mod.iconUrl} alt="" width={24} height={24} /> : <Package size={16} className="mod-icon" />}
      <span className="mod-name">{mod.name}</span>
      <ModUpdateError updates={updates} fileName={mod.fileName} />
      <ModUpdateButton updates={updates} fileName={mod.fileName} compact />
      <button
        type="button"
        role="switch"
        aria-checked={mod.enabled}
        className={`mod-switch${mod.enabled ? " on" : ""}`}
        data-testid="mod-toggle"
        disabled={busy}
        onClick={toggle}
      >
        {busy ? <span className="spinner small" /> : mod.enabled ? "On" : "Off"}
      </button>
      <button type="button" className="row-icon-button danger" data-testid="mod-remove" aria-label="Remove mod" onClick={remove}>
        <Trash2 size={13} />
      </button>
    </div>
  );
}

function InstanceList({
  instances,
  selectedId,
  launchState,
  notify,
}: {
  instances: Instance[];
  selectedId: string | null;
  launchState: LaunchState;
  notify: Notify;
}) {
  const { openNewInstance } = useLauncher();
  const count = instances.length;
  const shown = useRowsShown(count);
  useListPaintedMark(count);
  return (
    <section className="instance-list">
      <div className="instance-list-head">
        <div>
          <h2 className="section-heading">{count === 0 ? "Get Started" : "Instances"}</h2>
          {count > 0 && (
            <span className="instance-count" data-testid="instance-count">
              {count} {count === 1 ? "instance" : "instances"}
            </span>
          )}
        </div>
        <span className="instance-list-actions">
          <ImportMenu notify={notify} />
          <button type="button" className="button-secondary" data-testid="library-new" onClick={openNewInstance}>
            <Plus size={13} /> New
          </button>
        </span>
      </div>
      {count === 0 ? (
        <div className="library-empty" data-testid="library-empty">
          <Zap size={34} className="float accent" />
          <p className="library-empty-title">No instances yet</p>
          <p className="library-empty-text">Create a Minecraft instance with your preferred version and mods.</p>
          <button type="button" className="button-primary" data-testid="library-create" onClick={openNewInstance}>
            Create Instance
          </button>
        </div>
      ) : (
        <div className="instance-rows">
          {instances.slice(0, shown).map((instance, index) => (
            <InstanceRow
              key={instance.id}
              index={index}
              instance={instance}
              selected={instance.id === selectedId}
              launchState={launchState}
              notify={notify}
            />
          ))}
        </div>
      )}
    </section>
  );
}

function InstanceRow({
  instance,
  index,
  selected,
  launchState,
  notify,
}: {
  instance: Instance;
  index: number;
  selected: boolean;
  launchState: LaunchState;
  notify: Notify;
}) {
  const { instances, launch } = useLauncher();
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const { progress, runningId } = launchState;
  const isRunning = runningId === instance.id && progress.status === "running";
  const busy = isBusy(progress);

  useEffect(() => {
    if (!renaming) return;
    const id = setTimeout(() => field.current?.select(), 50);
    return () => clearTimeout(id);
  }, [renaming]);

  const save = () => {
    const name = draft.trim();
    if (name) instances.renameInstance(instance.id, name).catch(logFailure("Rename failed:"));
    setRenaming(false);
  };

  const createShortcut = () =>
    invoke("create_desktop_shortcut", { instanceId: instance.id }).then(
      () => notify({ text: "Shortcut created", warning: false }),
      (error) => notify({ text: `Could not create the shortcut: ${error}`, warning: true }),
    );

  // Where no trash could be had the folder was deleted for good, which the
  // player must hear about; a folder in the trash needs no word.
  const remove = () =>
    instances.deleteInstance(instance.id).then(
      (result) => {
        if (!result.trashed) notify({ text: result.message, warning: true });
      },
      (error) => notify({ text: `Could not delete ${instance.name}: ${error}`, warning: true }),
    );

  return (
    <motion.div
      className={`instance-row${selected ? " selected" : ""}`}
      data-testid="instance-row"
      data-instance-id={instance.id}
      initial={index < ANIMATED_ROWS ? { opacity: 0, x: -8 } : false}
      animate={{ opacity: 1, x: 0 }}
      transition={{ delay: index * 0.03 }}
      onClick={() => instances.setSelectedId(instance.id)}
    >
      <span className="instance-icon">
        {PICKAXE}
        {isRunning && <span className="green-dot running-dot" data-testid="instance-running-dot" />}
      </span>
      <div className="instance-row-text">
        {renaming ? (
          <span className="rename" onClick={(e) => e.stopPropagation()}>
            <input
              ref={field}
              className="input rename-input"
              data-testid="instance-rename-input"
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") save();
                if (e.key === "Escape") setRenaming(false);
              }}
            />
            <button type="button" className="row-icon-button" data-testid="instance-rename-save" aria-label="Save" onClick={save}>
              <Check size={13} />
            </button>
            <button type="button" className="row-icon-button" aria-label="Cancel" onClick={() => setRenaming(false)}>
              <X size={13} />
            </button>
          </span>
        ) : (
          <span className="instance-row-name">{instance.name}</span>
        )}
        <Facts>
          {[
            <span key="v">{instance.version}</span>,
            <span key="l" style={{ color: loaderBadge(instance.loader).colour }}>
              {loaderBadge(instance.loader).label}
            </span>,
            instance.mods.length > 0 && <span key="m">{instance.mods.length} mods</span>,
            instance.lastPlayed !== null && <span key="p">{formatLastPlayed(instance.lastPlayed)}</span>,
          ]}
        </Facts>
      </div>
      {selected ? (
        <div className="instance-row-actions" onClick={(e) => e.stopPropagation()}>
          <span className="hover-actions">
            <button
              type="button"
              className="row-icon-button"
              title="Rename"
              data-testid="instance-rename"
              onClick={() => {
                setDraft(instance.name);
                setRenaming(true);
              }}
            >
              <Pencil size={13} />
            </button>
            <button type="button" className="row-icon-button" title="Folder" data-testid="instance-folder" onClick={() => openFolder(instance.id)}>
              <FolderOpen size={13} />
            </button>
            <button
              type="button"
              className="row-icon-button"
              title="Create desktop shortcut"
              aria-label="Create desktop shortcut"
              data-testid="instance-shortcut"
              onClick={() => void createShortcut()}
            >
              <MonitorUp size={13} />
            </button>
            <button
              type="button"
              className="row-icon-button danger"
              title="Delete"
              data-testid="instance-delete"
              onClick={() => void remove()}
            >
              <Trash2 size={13} />
            </button>
          </span>
          {isRunning ? (
            <button type="button" className="row-play kill" data-testid="instance-kill" onClick={() => launch.killInstance(instance.id)}>
              <Square size={12} /> Kill
            </button>
          ) : busy ? (
            <button type="button" className="row-play launching" data-testid="instance-play" disabled>
              <span className="spinner small" /> Launching
            </button>
          ) : (
            <button type="button" className="row-play" data-testid="instance-play" onClick={() => launch.launchInstance(instance)}>
              <Play size={12} /> Play
            </button>
          )}
        </div>
      ) : (
        <ChevronRight size={14} className="row-chevron" />
      )}
    </motion.div>
  );
}
