// The launcher's settings as the pages use them. The native side keeps
// them (see stores/settings.ts); this module has what the pages share about
// them.

import type { LauncherSettings } from "../native";

export type { LauncherSettings } from "../native";

// What is shown until the native side has answered; the same values it
// fills in for settings never saved.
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

// Mebibytes shown as gigabytes with one decimal: 4096 reads "4.0 GB".
export function formatMemory(mebibytes: number): string {
  return `${(mebibytes / 1024).toFixed(1)} GB`;
}

// How a Java installation found on this computer reads in a list.
export function javaLabel(java: { majorVersion: number; path: string }): string {
  return `Java ${java.majorVersion} — ${java.path}`;
}

// Some web views give a chosen file's full path; the others only its name.
export function chosenPath(file: File): string {
  const path = (file as File & { path?: unknown }).path;
  return typeof path === "string" && path !== "" ? path : file.name;
}
