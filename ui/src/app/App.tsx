import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState, type ComponentType } from "react";

import { ResizeEdges } from "../components/ResizeEdges";
import { Sidebar, type PageId } from "../components/Sidebar";
import { SplashScreen, type SplashTimings } from "../components/SplashScreen";
import { NewInstanceDialog } from "../components/NewInstanceDialog";
import { SignInDialog } from "../components/SignInDialog";
import { TitleBar } from "../components/TitleBar";
import { endpoint } from "../lib/endpoints";
import { ModrinthClient } from "../lib/modrinth";
import { appWindow, native, nativeReady, process as shellProcess, updater } from "../native";
import { AccountsPage } from "../pages/AccountsPage";
import { LibraryPage } from "../pages/LibraryPage";
import { ModpacksPage } from "../pages/ModpacksPage";
import { ModsPage } from "../pages/ModsPage";
import { SkinsPage } from "../pages/SkinsPage";
import { TexturesPage } from "../pages/TexturesPage";
import { SettingsPage } from "../pages/SettingsPage";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { NoticeStore } from "../stores/notices";
import { useObservable } from "../stores/observable";
import { checksUpdatesOnStart, SettingsStore } from "../stores/settings";
import { LauncherContext, type Launcher } from "./AppContext";
import { installModpackInstance } from "./catalogueInstalls";
import { droppedModpack, importDroppedModpack, mayCarryFiles } from "./packTransfers";
import { LaunchController } from "./launch";
import { importFailureNotice, importPageState } from "./pageStateImport";
import { SignInController } from "./signIn";
import { UpdateController } from "./updates";
import { UpdateBanner } from "../components/UpdateBanner";
import { LibraryNotices } from "../components/LibraryNotices";

const PAGES: Record<PageId, ComponentType> = {
  home: LibraryPage,
  mods: ModsPage,
  modpacks: ModpacksPage,
  skins: SkinsPage,
  textures: TexturesPage,
  settings: SettingsPage,
  account: AccountsPage,
};

// The stores and controllers the AppRoot owns, made once per page load.
function createLauncher(navigate: (page: string) => void, openNewInstance: () => void): Launcher {
  const accounts = new AccountStore(native);
  const instances = new InstanceStore(native);
  const settings = new SettingsStore(native);
  const notices = new NoticeStore(native);
  const launch = new LaunchController({ native, window: appWindow, accounts, instances, settings, navigate });
  const signIn = new SignInController(native, accounts);
  const catalogue = new ModrinthClient(() => endpoint("modrinth_api"));
  const updates = new UpdateController({
    updater,
    restart: () => shellProcess.relaunch(),
    reload: () => window.location.reload(),
  });
  return {
    native,
    accounts,
    instances,
    settings,
    notices,
    launch,
    signIn,
    catalogue,
    updates,
    installModpackInstance: (pack, mods, instanceId) => installModpackInstance({ instances, navigate }, pack, mods, instanceId),
    navigate,
    openNewInstance,
  };
}

// The stores start following the native side's announcements at once.
function attachAll({ launch, instances, accounts, settings, notices }: Launcher): () => void {
  const stops = [launch.attach(), instances.attach(), accounts.attach(), settings.attach(), notices.attach()];
  return () => stops.forEach((stop) => stop());
}

// What an earlier version kept in page storage moves to the native side
// before anything is read from there; then the lists are read and the
// notices about unreadable files are shown. Never rejects.
async function startLibrary({ native, instances, accounts, settings, notices }: Launcher): Promise<void> {
  const imported = importPageState(native, localStorage);
  void accounts.load(imported);
  const outcome = await imported;
  if (outcome.status === "failed") notices.add(importFailureNotice(outcome.message));
  await Promise.all([instances.load(), settings.load()]);
  void restoreDiscordChoice(native, settings);
  await notices.take();
}

// The presence worker announces itself a few seconds after every start. A
// player who switched presence off must not reappear after a restart, so the
// saved choice is repeated to the native side as soon as it is known.
async function restoreDiscordChoice(calls: Launcher["native"], settings: SettingsStore): Promise<void> {
  const { settings: saved, status } = settings.get();
  if (status !== "ready") return;
  try {
    await calls.invoke("set_discord_rpc", { enabled: saved.discordRpc });
  } catch {
    // Presence is a courtesy; the launcher works without it.
  }
}

// A .mrpack dropped anywhere on the window becomes a new instance, shown in
// the Library. Drop areas of the pages handle their own files first.
function useModpackDrop({ native: calls, instances, notices, navigate }: Launcher) {
  useEffect(() => {
    const over = (event: DragEvent) => {
      if (mayCarryFiles(event.dataTransfer?.types ?? [])) event.preventDefault();
    };
    const drop = (event: DragEvent) => {
      const data = event.dataTransfer;
      if (!data || !mayCarryFiles(data.types)) return;
      event.preventDefault();
      const name = droppedModpack([...data.files]);
      importDroppedModpack(calls, appWindow.droppedPaths, name).then(
        async (record) => {
          if (!record) return;
          await instances.refresh();
          instances.setSelectedId(record.id);
          navigate("home");
        },
        (error) =>
          notices.add(`Could not import ${name ?? "the modpack"}: ${error instanceof Error ? error.message : String(error)}`),
      );
    };
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, [calls, instances, notices, navigate]);
}

// How long after the splash the launcher looks for an update of itself.
export const STARTUP_CHECK_AFTER_MS = 2000;

export function App({ splashTimings }: { splashTimings?: SplashTimings }) {
  const [splashDone, setSplashDone] = useState(false);
  const [page, setPage] = useState<string>("home");
  const [newInstanceOpen, setNewInstanceOpen] = useState(false);
  // The start runs once per page load, also when effects run twice.
  const [{ launcher, start }] = useState(() => {
    const made = createLauncher(setPage, () => setNewInstanceOpen(true));
    let started: Promise<void> | null = null;
    return { launcher: made, start: () => (started ??= startLibrary(made)) };
  });
  const { active: account } = useObservable(launcher.accounts);
  const signIn = useObservable(launcher.signIn);
  const [bannerDismissed, setBannerDismissed] = useState(false);

  useEffect(() => {
    const stop = attachAll(launcher);
    void start();
    // Listeners register in effects of the components below and above,
    // which run before this one; events held back by the native side
    // arrive now.
    nativeReady().catch((error) => console.error("native bridge not ready:", error));
    return stop;
  }, [launcher, start]);

  useModpackDrop(launcher);

  // The update check waits for the settings, which the start reads.
  useEffect(() => {
    if (!splashDone) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    void start().then(() => {
      if (live && checksUpdatesOnStart(launcher.settings.get()))
        timer = setTimeout(() => void launcher.updates.checkForUpdate(), STARTUP_CHECK_AFTER_MS);
    });
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [splashDone, launcher, start]);

  const Page = PAGES[page as PageId];

  return (
    <LauncherContext.Provider value={launcher}>
      <div className="app-root">
        <TitleBar />
        <UpdateBanner updates={launcher.updates} dismissed={bannerDismissed} onDismiss={() => setBannerDismissed(true)} />
        <div className="app-body">
          <Sidebar page={page} onNavigate={setPage} account={account} headImageBase={endpoint("player_heads")} />
          <main className="main-area" data-testid="main-area" data-page={page}>
            <LibraryNotices notices={launcher.notices} />
            <AnimatePresence mode="wait" initial={false}>
              <motion.div
                key={page}
                className="page-frame"
                initial={{ opacity: 0, y: 4 }}
                animate={{ opacity: 1, y: 0 }}
                exit={{ opacity: 0, y: -4 }}
                transition={{ duration: 0.18, ease: "easeOut" }}
              >
                {Page && <Page />}
              </motion.div>
            </AnimatePresence>
          </main>
        </div>
        <NewInstanceDialog
          open={newInstanceOpen}
          onClose={() => setNewInstanceOpen(false)}
          onCreate={(fields) => launcher.instances.createInstance(fields)}
        />
        <SignInDialog state={signIn} onClose={launcher.signIn.close} />
        <ResizeEdges />
        {!splashDone && <SplashScreen onDone={() => setSplashDone(true)} timings={splashTimings} />}
      </div>
    </LauncherContext.Provider>
  );
}
