import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState, type ComponentType } from "react";

import { ResizeEdges } from "../components/ResizeEdges";
import { Sidebar, type PageId } from "../components/Sidebar";
import { SplashScreen, type SplashTimings } from "../components/SplashScreen";
import { TitleBar } from "../components/TitleBar";
import { readActiveAccount } from "../lib/accounts";
import { readStoredSettings } from "../lib/settings";
import { endpoints, invoke, nativeReady } from "../native";
import {
  AccountsPage,
  LibraryPage,
  ModpacksPage,
  ModsPage,
  SkinsPage,
  TexturesPage,
} from "../pages/PlaceholderPages";
import { SettingsPage } from "../pages/SettingsPage";

const PAGES: Record<PageId, ComponentType> = {
  home: LibraryPage,
  mods: ModsPage,
  modpacks: ModpacksPage,
  skins: SkinsPage,
  textures: TexturesPage,
  settings: SettingsPage,
  account: AccountsPage,
};

function headImageBase(): string {
  try {
    return endpoints().player_heads ?? "";
  } catch {
    return "";
  }
}

// The presence worker announces itself a few seconds after every start. A
// player who switched presence off must not reappear after a restart, so the
// stored choice is repeated to the native side as soon as the page runs.
function restoreDiscordChoice() {
  const stored = readStoredSettings();
  if (stored && typeof stored.discordRpc === "boolean") {
    invoke("set_discord_rpc", { enabled: stored.discordRpc }).catch(() => {});
  }
}

export function App({ splashTimings }: { splashTimings?: SplashTimings }) {
  const [splashDone, setSplashDone] = useState(false);
  const [page, setPage] = useState<string>("home");
  const [account] = useState(() => readActiveAccount());

  useEffect(() => {
    // Listeners register in effects of the components below, which run
    // before this one; events held back by the native side arrive now.
    nativeReady().catch((error) => console.error("native bridge not ready:", error));
    restoreDiscordChoice();
  }, []);

  const Page = PAGES[page as PageId];

  return (
    <div className="app-root">
      <TitleBar />
      <div className="app-body">
        <Sidebar page={page} onNavigate={setPage} account={account} headImageBase={headImageBase()} />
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
      <ResizeEdges />
      {!splashDone && <SplashScreen onDone={() => setSplashDone(true)} timings={splashTimings} />}
    </div>
  );
}
