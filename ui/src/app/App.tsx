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
import { readStoredSettings } from "../lib/settings";
import { appWindow, invoke, nativeReady, process as shellProcess, updater } from "../native";
import { bridge } from "../native/bridge";
import { AccountsPage } from "../pages/AccountsPage";
import { LibraryPage } from "../pages/LibraryPage";
import { ModpacksPage } from "../pages/ModpacksPage";
import { ModsPage } from "../pages/ModsPage";
import { SkinsPage } from "../pages/SkinsPage";
import { TexturesPage } from "../pages/TexturesPage";
import { SettingsPage } from "../pages/SettingsPage";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { useObservable } from "../stores/observable";
import { LauncherContext, type Launcher } from "./AppContext";
import { installModpackInstance } from "./catalogueInstalls";
import { LaunchController } from "./launch";
import { SignInController } from "./signIn";
import { UpdateController } from "./updates";
import { UpdateBanner } from "../components/UpdateBanner";

const PAGES: Record<PageId, ComponentType> = {
  home: LibraryPage,
  mods: ModsPage,
  modpacks: ModpacksPage,
  skins: SkinsPage,
  textures: TexturesPage,
  settings: SettingsPage,
  account: AccountsPage,
};

// The stores speak to the native side by command name; the typed wrappers
// below check names and arguments where pages call them directly.
const native = {
  invoke: (name: string, args?: unknown) => bridge().invoke(name, args ?? {}),
  listen: (event: string, callback: (payload: unknown) => void) => bridge().listen(event, callback),
};

// The stores and controllers the AppRoot owns, made once per page load.
function createLauncher(navigate: (page: string) => void, openNewInstance: () => void): Launcher {
  const accounts = new AccountStore(native);
  const instances = new InstanceStore();
  const launch = new LaunchController({
    native,
    window: appWindow,
    accounts,
    instances,
    navigate,
    fileHost: () => endpoint("modrinth_files"),
  });
  const signIn = new SignInController(native, accounts);
  const catalogue = new ModrinthClient(() => endpoint("modrinth_api"));
  const updates = new UpdateController({
    updater,
    restart: () => shellProcess.relaunch(),
    reload: () => window.location.reload(),
  });
  const ensureFabricApi = (id: string, version: string) => launch.ensureFabricApi(id, version);
  return {
    native,
    accounts,
    instances,
    launch,
    signIn,
    catalogue,
    updates,
    installModpackInstance: (pack, mods, instanceId) =>
      installModpackInstance({ instances, ensureFabricApi, navigate }, pack, mods, instanceId),
    navigate,
    openNewInstance,
  };
}

// The presence worker announces itself a few seconds after every start. A
// player who switched presence off must not reappear after a restart, so the
// stored choice is repeated to the native side as soon as the page runs.
export const STARTUP_CHECK_AFTER_MS = 2000;

// Whether the launcher looks for an update of itself after the splash: yes
// unless the player switched it off (an unreadable entry does not stop it).
function checksUpdatesOnStart(): boolean {
  return readStoredSettings()?.checkUpdatesOnStart !== false;
}

function restoreDiscordChoice() {
  const stored = readStoredSettings();
  if (stored && typeof stored.discordRpc === "boolean") {
    invoke("set_discord_rpc", { enabled: stored.discordRpc }).catch(() => {});
  }
}

export function App({ splashTimings }: { splashTimings?: SplashTimings }) {
  const [splashDone, setSplashDone] = useState(false);
  const [page, setPage] = useState<string>("home");
  const [newInstanceOpen, setNewInstanceOpen] = useState(false);
  const [launcher] = useState(() => createLauncher(setPage, () => setNewInstanceOpen(true)));
  const { active: account } = useObservable(launcher.accounts);
  const signIn = useObservable(launcher.signIn);
  const [bannerDismissed, setBannerDismissed] = useState(false);

  useEffect(() => {
    launcher.instances.load();
    void launcher.accounts.load();
    const stop = launcher.launch.attach();
    // Listeners register in effects of the components below and above,
    // which run before this one; events held back by the native side
    // arrive now.
    nativeReady().catch((error) => console.error("native bridge not ready:", error));
    restoreDiscordChoice();
    return stop;
  }, [launcher]);

  useEffect(() => {
    if (!splashDone || !checksUpdatesOnStart()) return;
    const timer = setTimeout(() => void launcher.updates.checkForUpdate(), STARTUP_CHECK_AFTER_MS);
    return () => clearTimeout(timer);
  }, [splashDone, launcher]);

  const Page = PAGES[page as PageId];

  return (
    <LauncherContext.Provider value={launcher}>
      <div className="app-root">
        <TitleBar />
        <UpdateBanner updates={launcher.updates} dismissed={bannerDismissed} onDismiss={() => setBannerDismissed(true)} />
        <div className="app-body">
          <Sidebar page={page} onNavigate={setPage} account={account} headImageBase={endpoint("player_heads")} />
          <main className="main-area" data-testid="main-area" data-page={page}>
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
          onFabricCreated={(instance) => void launcher.launch.ensureFabricApi(instance.id, instance.version)}
        />
        <SignInDialog state={signIn} onClose={launcher.signIn.close} />
        <ResizeEdges />
        {!splashDone && <SplashScreen onDone={() => setSplashDone(true)} timings={splashTimings} />}
      </div>
    </LauncherContext.Provider>
  );
}
