// The AppRoot's stores and controllers over a scripted bridge, for page
// tests. Each store follows the bridge's announcements as in the launcher.

import { ModrinthClient } from "../lib/modrinth";
import { nativeOver, type NativeBridge } from "../native";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { NoticeStore } from "../stores/notices";
import { SettingsStore } from "../stores/settings";
import type { Launcher } from "./AppContext";
import { LaunchController } from "./launch";
import { SignInController } from "./signIn";
import { UpdateController } from "./updates";

export function testLauncher(bridge: NativeBridge, overrides: Partial<Launcher> = {}): Launcher {
  const native = nativeOver(bridge);
  const quiet = () => {};
  const accounts = new AccountStore(native, Date.now, quiet);
  const instances = new InstanceStore(native, quiet);
  const settings = new SettingsStore(native, quiet);
  const notices = new NoticeStore(native, quiet);
  const window = { hide: async () => null, show: async () => null, setFocus: async () => null };
  const launch = new LaunchController({ native, window, accounts, instances, settings, navigate: () => {}, log: quiet });
  for (const store of [accounts, instances, settings, notices, launch]) store.attach();
  return {
    native,
    accounts,
    instances,
    settings,
    notices,
    launch,
    signIn: new SignInController(native, accounts),
    catalogue: new ModrinthClient(() => "http://api"),
    updates: new UpdateController({
      updater: { check: async () => null, downloadAndInstall: async () => {} },
      restart: async () => null,
      reload: () => {},
    }),
    installModpackInstance: async () => {},
    navigate: () => {},
    openNewInstance: () => {},
    ...overrides,
  };
}
