// A stand-in for the native library, for tests: the instance, settings and
// account commands answer from plain records held here, and every change is
// announced as "library-changed" the way the native side does.

import { DEFAULT_SETTINGS } from "../lib/settings";
import { fakeBridge, type FakeBridge } from "./fake";
import type { Commands } from "./contract";
import type {
  AccountList,
  InstanceRecord,
  JavaInstallation,
  LauncherSettings,
  LibraryPart,
} from "./types";

// The native side's defaults are the Settings page's own.
export const NATIVE_DEFAULT_SETTINGS: LauncherSettings = { ...DEFAULT_SETTINGS };

export interface FakeLibrary {
  instances: InstanceRecord[];
  settings: LauncherSettings;
  accounts: AccountList;
  java: JavaInstallation[];
  notices: string[];
}

// What a test starts the library from; settings not given take the native
// defaults.
export type LibrarySeed = Partial<Omit<FakeLibrary, "settings">> & { settings?: Partial<LauncherSettings> };

export interface LibraryBridge extends FakeBridge {
  library: FakeLibrary;
}

type Args<C extends keyof Commands> = Commands[C]["args"];
type Handlers = Record<string, (args: unknown) => unknown>;

export function instanceRecord(fields: Partial<InstanceRecord> & { id: string }): InstanceRecord {
  return {
    formatVersion: 1,
    name: fields.id,
    version: "1.20.1",
    loader: "vanilla",
    loaderVersion: null,
    createdAt: 0,
    lastPlayed: null,
    totalPlaytime: 0,
    settings: { javaPath: null, ramMb: null, jvmArgs: null, windowWidth: null, windowHeight: null },
    mods: [],
    pack: null,
    ...fields,
  };
}

// A bridge whose library commands work on `seed` (copied); `extra` adds or
// replaces handlers. New instances are numbered "instance-1", "instance-2"…
export function libraryBridge(extra: Handlers = {}, seed: LibrarySeed = {}): LibraryBridge {
  const library: FakeLibrary = {
    instances: structuredClone(seed.instances ?? []),
    settings: { ...NATIVE_DEFAULT_SETTINGS, ...seed.settings },
    accounts: structuredClone(seed.accounts ?? { accounts: [], activeId: null }),
    java: seed.java ?? [],
    notices: [...(seed.notices ?? [])],
  };
  let made = 0;
  const changed = (part: LibraryPart) => bridge.emit("library-changed", { part });
  const copy = <T>(value: T): T => structuredClone(value);
  const instance = (id: string) => {
    const found = library.instances.find((i) => i.id === id);
    if (!found) throw `No instance ${id}`;
    return found;
  };
  const change = (id: string, edit: (record: InstanceRecord) => void) => {
    edit(instance(id));
    changed("instances");
    return copy(instance(id));
  };

  const handlers: Handlers = {
    list_instances: () => copy(library.instances),
    create_instance: (raw) => {
      const args = raw as Args<"create_instance">;
      const record = instanceRecord({
        id: args.id ?? `instance-${++made}`,
        name: args.name,
        version: args.version,
        loader: args.loader,
        loaderVersion: args.loaderVersion ?? null,
        pack: args.pack ?? null,
        mods: args.mods ?? [],
      });
      library.instances.push(record);
      changed("instances");
      return copy(record);
    },
    update_instance: (raw) => {
      const args = raw as Args<"update_instance">;
      return change(args.instanceId, (record) => {
        if (args.name != null) record.name = args.name;
        if (args.settings) record.settings = { ...record.settings, ...args.settings };
      });
    },
    delete_instance: (raw) => {
      const { instanceId } = raw as Args<"delete_instance">;
      instance(instanceId);
      library.instances = library.instances.filter((i) => i.id !== instanceId);
      changed("instances");
      return { trashed: true, path: null, message: "Moved to the trash" };
    },
    add_instance_mod: (raw) => {
      const { instanceId, mod } = raw as Args<"add_instance_mod">;
      return change(instanceId, (record) => {
        record.mods = [...record.mods.filter((m) => m.id !== mod.id), mod];
      });
    },
    remove_instance_mod: (raw) => {
      const { instanceId, modId } = raw as Args<"remove_instance_mod">;
      return change(instanceId, (record) => {
        record.mods = record.mods.filter((m) => m.id !== modId);
      });
    },
    set_instance_mod_enabled: (raw) => {
      const { instanceId, modId, enabled } = raw as Args<"set_instance_mod_enabled">;
      return change(instanceId, (record) => {
        record.mods = record.mods.map((m) => (m.id === modId ? { ...m, enabled } : m));
      });
    },
    get_settings: () => copy(library.settings),
    save_settings: (raw) => {
      library.settings = { ...library.settings, ...(raw as Args<"save_settings">).settings };
      changed("settings");
      return copy(library.settings);
    },
    list_accounts: () => copy(library.accounts),
    set_active_account: (raw) => {
      const { uuid } = raw as Args<"set_active_account">;
      if (library.accounts.accounts.some((a) => a.uuid === uuid)) library.accounts.activeId = uuid;
      changed("accounts");
      return copy(library.accounts);
    },
    remove_account: (raw) => {
      const { uuid } = raw as Args<"remove_account">;
      const accounts = library.accounts.accounts.filter((a) => a.uuid !== uuid);
      const activeId = library.accounts.activeId === uuid ? (accounts[0]?.uuid ?? null) : library.accounts.activeId;
      library.accounts = { accounts, activeId };
      changed("accounts");
      return copy(library.accounts);
    },
    list_java_installations: () => copy(library.java),
    take_library_notices: () => library.notices.splice(0),
  };

  const bridge = fakeBridge({ ...handlers, ...extra });
  return Object.assign(bridge, { library });
}
