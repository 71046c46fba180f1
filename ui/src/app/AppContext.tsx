import { createContext, useContext } from "react";

import type { ModrinthClient } from "../lib/modrinth";
import type { AccountStore } from "../stores/accounts";
import type { InstanceMod } from "../stores/instances";
import type { InstanceStore } from "../stores/instances";
import type { ModpackForInstance } from "./catalogueInstalls";
import type { LaunchController } from "./launch";
import type { UpdateController } from "./updates";
import type { SignInController } from "./signIn";

// What the AppRoot owns and hands to its pages.
export interface NativeCalls {
  invoke: (name: string, args?: unknown) => Promise<unknown>;
  listen: (event: string, callback: (payload: unknown) => void) => () => void;
}

export interface Launcher {
  native: NativeCalls;
  accounts: AccountStore;
  instances: InstanceStore;
  launch: LaunchController;
  signIn: SignInController;
  catalogue: ModrinthClient;
  updates: UpdateController;
  installModpackInstance: (pack: ModpackForInstance, mods: InstanceMod[], instanceId: string) => void;
  navigate: (page: string) => void;
  openNewInstance: () => void;
}

export const LauncherContext = createContext<Launcher | null>(null);

export function useLauncher(): Launcher {
  const launcher = useContext(LauncherContext);
  if (!launcher) throw new Error("useLauncher outside the AppRoot");
  return launcher;
}
