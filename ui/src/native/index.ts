// The typed native contract: the program's commands, its events, the shell's
// window and application operations, and the endpoints the page may read.

import { bridge, type NativeBridge } from "./bridge";
import type { CommandName, Commands, EventName, Events } from "./contract";
import type { AppIdentity, Endpoints, ResizeDirection } from "./types";

export * from "./types";
export type * from "./contract";
export { setBridge } from "./bridge";
export type { NativeBridge } from "./bridge";

// The argument list of a command: none or an empty object for commands
// that take nothing, else exactly its argument object.
export type CommandArgs<C extends CommandName> = Commands[C]["args"] extends Record<string, never>
  ? [] | [Commands[C]["args"]]
  : [Commands[C]["args"]];

// The program's commands and events, typed. Stores and controllers take one
// of these, so that a test can hand them a scripted bridge.
export interface Native {
  // Calls a command. Rejects with the command's error message (a string).
  invoke<C extends CommandName>(name: C, ...args: CommandArgs<C>): Promise<Commands[C]["result"]>;
  // Subscribes to an event; the returned function unsubscribes.
  listen<E extends EventName>(event: E, callback: (payload: Events[E]) => void): () => void;
}

// The typed calls over a given bridge, or over the page's own one (asked
// for on every call, so that a bridge set later by a test is the one used).
export function nativeOver(source: NativeBridge | (() => NativeBridge) = bridge): Native {
  const current = typeof source === "function" ? source : () => source;
  return {
    invoke: (name, ...args) => current().invoke(name, args[0] ?? {}) as Promise<never>,
    listen: (event, callback) => current().listen(event, (payload) => callback(payload as never)),
  };
}

export const native: Native = nativeOver();

export function invoke<C extends CommandName>(name: C, ...args: CommandArgs<C>): Promise<Commands[C]["result"]> {
  return native.invoke(name, ...args);
}

export function listen<E extends EventName>(event: E, callback: (payload: Events[E]) => void): () => void {
  return native.listen(event, callback);
}

// Tells the native side that the page's listeners are in place; events sent
// before this were held back and arrive now.
export function nativeReady(): Promise<null> {
  return bridge().ready();
}

export function endpoints(): Endpoints {
  return bridge().endpoints;
}

export function appIdentity(): AppIdentity {
  return bridge().app;
}

// Shell operations. Each is checked by the native permission set.
function shell<T = null>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(operation, args) as Promise<T>;
}

// The kinds of file a desktop dialog offers, each by its extensions.
export interface FileFilter {
  name: string;
  extensions: string[];
}

// Desktop file dialogs over the window; each answers the chosen path, or
// null when the player cancelled.
export const fileDialog = {
  open: (options: { title: string; directory?: boolean; filters?: FileFilter[] }) =>
    shell<string | null>("dialog.open", { ...options }),
  save: (options: { title: string; defaultName?: string; filters?: FileFilter[] }) =>
    shell<string | null>("dialog.save", { ...options }),
};

export const appWindow = {
  minimize: () => shell("window.minimize"),
  maximize: () => shell("window.maximize"),
  unmaximize: () => shell("window.unmaximize"),
  toggleMaximize: () => shell("window.toggle_maximize"),
  isMaximized: () => shell<boolean>("window.is_maximized"),
  // The local paths of the files in the latest drag over the window.
  droppedPaths: () => shell<string[]>("window.dropped_paths"),
  close: () => shell("window.close"),
  hide: () => shell("window.hide"),
  show: () => shell("window.show"),
  setFocus: () => shell("window.set_focus"),
  startDragging: () => shell("window.start_dragging"),
  startResizeDragging: (direction: ResizeDirection) => shell("window.start_resize_dragging", { direction }),
  // The double click on a drag region.
  internalToggleMaximize: () => shell("window.internal_toggle_maximize"),
  innerSize: () => shell<{ width: number; height: number }>("window.inner_size"),
  // Calls back whenever the window's size changes (maximising included);
  // the returned function stops that.
  onResized: (callback: () => void): (() => void) => {
    window.addEventListener("resize", callback);
    return () => window.removeEventListener("resize", callback);
  },
};

export const app = {
  getVersion: () => shell<string>("app.version"),
  getName: () => shell<string>("app.name"),
};

export const process = {
  exit: (code = 0) => shell("process.exit", { code }),
  relaunch: () => shell("process.restart"),
};

// The shell's self-updater. A check answers the update the release server
// offers (kept natively for the download) or null; the download reports its
// progress as "updater-download" events.
export interface FoundRelease {
  version: string;
  current_version: string;
  body: string | null;
  date: string | null;
}

export type UpdaterDownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished" };

export const updater = {
  check: () => shell<FoundRelease | null>("updater.check"),
  downloadAndInstall: async (onEvent: (event: UpdaterDownloadEvent) => void): Promise<void> => {
    const stop = bridge().listen("updater-download", (payload) => onEvent(payload as UpdaterDownloadEvent));
    try {
      await shell("updater.download_and_install");
    } finally {
      stop();
    }
  },
};

export const opener = {
  openUrl: (url: string) => shell("opener.open_url", { url }),
};
