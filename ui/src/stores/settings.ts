// The launcher's settings as the native side keeps them, read at start and
// again whenever it announces that they changed. Readers that run once at
// start wait for the first answer; until then the defaults are shown.

import { DEFAULT_SETTINGS } from "../lib/settings";
import type { LauncherSettings, Native } from "../native";
import { Observable } from "./observable";

// "failed": the first read did not answer; the defaults stay on show.
export type SettingsStatus = "loading" | "ready" | "failed";

export interface SettingsState {
  settings: LauncherSettings;
  status: SettingsStatus;
}

export class SettingsStore extends Observable<SettingsState> {
  private loaded: Promise<void> | null = null;

  constructor(
    private readonly native: Pick<Native, "invoke" | "listen">,
    private readonly log: (prefix: string, error: unknown) => void = (prefix, error) => console.error(prefix, error),
  ) {
    super({ settings: DEFAULT_SETTINGS, status: "loading" });
  }

  load(): Promise<void> {
    this.loaded ??= this.refresh();
    return this.loaded;
  }

  // Settles when the first read has; a store never loaded counts as read.
  whenLoaded(): Promise<void> {
    return this.loaded ?? Promise.resolve();
  }

  attach(): () => void {
    return this.native.listen("library-changed", ({ part }) => {
      if (part === "settings") void this.refresh();
    });
  }

  async refresh(): Promise<void> {
    try {
      this.set({ settings: await this.native.invoke("get_settings"), status: "ready" });
    } catch (error) {
      this.log("Could not read the settings:", error);
      if (this.get().status === "loading") this.set({ ...this.get(), status: "failed" });
    }
  }

  // Saves the given keys; rejects with the native side's message when it
  // refuses one of them, and then nothing is saved.
  async save(changes: Partial<LauncherSettings>): Promise<LauncherSettings> {
    const settings = await this.native.invoke("save_settings", { settings: changes });
    this.set({ settings, status: "ready" });
    return settings;
  }
}

// Whether the launcher looks for an update of itself after the splash: yes
// unless the player switched it off. Settings that could not be read do not
// stop it.
export function checksUpdatesOnStart({ settings, status }: SettingsState): boolean {
  return status === "failed" || settings.checkUpdatesOnStart;
}
