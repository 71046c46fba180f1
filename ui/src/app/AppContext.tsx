import { createContext, useContext } from "react";

import type { AccountStore } from "../stores/accounts";
import type { InstanceStore } from "../stores/instances";
import type { LaunchController } from "./launch";
import type { SignInController } from "./signIn";

// What the AppRoot owns and hands to its pages.
export interface Launcher {
  accounts: AccountStore;
  instances: InstanceStore;
  launch: LaunchController;
  signIn: SignInController;
  navigate: (page: string) => void;
  openNewInstance: () => void;
}

export const LauncherContext = createContext<Launcher | null>(null);

export function useLauncher(): Launcher {
  const launcher = useContext(LauncherContext);
  if (!launcher) throw new Error("useLauncher outside the AppRoot");
  return launcher;
}
