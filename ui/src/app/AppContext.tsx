import { createContext, useContext } from "react";

import type { ModrinthClient } from "../lib/modrinth";
import type { Native } from "../native";
import type { AccountStore } from "../stores/accounts";
import type { InstanceMod, InstanceStore } from "../stores/instances";
import type { NoticeStore } from "../stores/notices";
import type { SettingsStore } from "../stores/settings";
import type { ModpackForInstance } from "./catalogueInstalls";
import type { LaunchController } from "./launch";
import type { UpdateController } from "./updates";
import type { SignInController } from "./signIn";

// What the AppRoot owns and hands to its pages.
export interface Launcher {
  native: Native;
  accounts: AccountStore;
  instances: InstanceStore;
  settings: SettingsStore;
  notices: NoticeStore;
  launch: LaunchController;
  signIn: SignInController;
  catalogue: ModrinthClient;
  updates: UpdateController;
  installModpackInstance: (pack: ModpackForInstance, mods: InstanceMod[], instanceId: string) => Promise<void>;
  navigate: (page: string) => void;
  openNewInstance: () => void;
}

export const LauncherContext = createContext<Launcher | null>(null);

export function useLauncher(): Launcher {
  const launcher = useContext(LauncherContext);
  if (!launcher) throw new Error("useLauncher outside the AppRoot");
  return launcher;
}
