// How the Library shows what an instance holds: its worlds, servers,
// screenshots and logs. Pure helpers; the tabs call the native side.

import type { WorldSummary } from "../native/types";

const MODES: Record<string, string> = {
  survival: "Survival",
  creative: "Creative",
  adventure: "Adventure",
  spectator: "Spectator",
};

// "Hardcore" overrides the mode the game shows, as the game's own list does.
export function worldModeLabel(world: Pick<WorldSummary, "gameMode" | "hardcore" | "cheats">): string {
  const mode = world.hardcore ? "Hardcore" : (world.gameMode && MODES[world.gameMode]) || "Unknown mode";
  return world.cheats ? `${mode}, cheats` : mode;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}

// The address the shell serves one of the instance's pictures at; each
// part is escaped, so a name with spaces or "#" stays one component.
export function screenshotUrl(instanceId: string, fileName: string): string {
  return `/instance/${encodeURIComponent(instanceId)}/screenshots/${encodeURIComponent(fileName)}`;
}

export function worldIconUrl(instanceId: string, folder: string): string {
  return `/instance/${encodeURIComponent(instanceId)}/worlds/${encodeURIComponent(folder)}/icon.png`;
}

export type LogLevel = "info" | "warn" | "error";

// A log line's level as the game writes it ("[12:00:00] [Render thread/WARN]:"),
// with stack-trace lines counted as errors.
export function logLineLevel(line: string): LogLevel {
  const tag = /\[[^\]]*\/(FATAL|ERROR|WARN)\]/.exec(line)?.[1];
  if (tag === "FATAL" || tag === "ERROR") return "error";
  if (tag === "WARN") return "warn";
  if (/^\s+at [\w$.<>]+\(/.test(line) || /^(Caused by|Exception in thread)\b/.test(line)) return "error";
  return "info";
}

export interface LogLine {
  number: number;
  text: string;
  level: LogLevel;
}

// The log's lines with their numbers and levels, only those containing
// `query` (letter case ignored) when one is given.
export function logLines(text: string, query = ""): LogLine[] {
  const wanted = query.trim().toLowerCase();
  const lines: LogLine[] = [];
  text.split(/\r?\n/).forEach((line, index) => {
    if (wanted && !line.toLowerCase().includes(wanted)) return;
    lines.push({ number: index + 1, text: line, level: logLineLevel(line) });
  });
  if (lines.length > 0 && lines[lines.length - 1].text === "" && !wanted) lines.pop();
  return lines;
}

// A server's message of the day on one line, as the list shows it.
export function motdLine(motd: string): string {
  return motd.replace(/\s*\n\s*/g, " · ").trim();
}

// A server's icon, by its place in the instance's server list.
export function serverIconUrl(instanceId: string, index: number): string {
  return `/instance/${encodeURIComponent(instanceId)}/servers/${index}/icon.png`;
}

// Whether the game can open a world straight from the launcher: releases
// from 1.20 on. Any version can be sent to a server.
export function opensWorldsDirectly(version: string): boolean {
  const match = /^1\.(\d+)(?:\.\d+)?$/.exec(version);
  return match !== null && Number(match[1]) >= 20;
}
