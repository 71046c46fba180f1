// The launcher's settings object, kept in page storage. Only the Settings
// page writes it; every other reader treats a missing or unreadable entry as
// "nothing stored" and never falls back to the defaults below.

export const SETTINGS_KEY = "varnock_settings";

export interface LauncherSettings {
  theme: string;
  defaultJavaPath: string;
  defaultJvmArgs: string;
  defaultRamMb: number;
  closeOnLaunch: boolean;
  showConsoleOnLaunch: boolean;
  checkUpdatesOnStart: boolean;
  language: string;
  discordRpc: boolean;
}

export const DEFAULT_SETTINGS: Readonly<LauncherSettings> = Object.freeze({
  theme: "dark",
  defaultJavaPath: "",
  defaultJvmArgs: "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200",
  defaultRamMb: 4096,
  closeOnLaunch: false,
  showConsoleOnLaunch: false,
  checkUpdatesOnStart: true,
  language: "en",
  discordRpc: true,
});

// The memory slider's range, in MiB.
export const RAM_MIN_MB = 1024;
export const RAM_MAX_MB = 16384;
export const RAM_STEP_MB = 512;

// The stored object as written, or null when nothing usable is stored. A
// value that parses but is not a JSON object (a number, a list, null) cannot
// be a settings object and counts as unreadable too.
export function readStoredSettings(storage: Storage = localStorage): Partial<LauncherSettings> | null {
  const text = storage.getItem(SETTINGS_KEY);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
    return value as Partial<LauncherSettings>;
  } catch {
    return null;
  }
}

// What the Settings page starts from: the defaults with whatever is stored
// laid over them. An unreadable entry is left in place, not deleted.
export function settingsForEditing(storage: Storage = localStorage): LauncherSettings {
  return { ...DEFAULT_SETTINGS, ...readStoredSettings(storage) };
}

export function saveSettings(settings: LauncherSettings, storage: Storage = localStorage): void {
  storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}

// Mebibytes shown as gigabytes with one decimal: 4096 reads "4.0 GB".
export function formatMemory(mebibytes: number): string {
  return `${(mebibytes / 1024).toFixed(1)} GB`;
}
