// The game console's lines: at most 2000, the oldest dropped first.

export type ConsoleLevel = "info" | "warn" | "error";

export interface ConsoleLine {
  id: number;
  level: ConsoleLevel;
  line: string;
  ts: number;
}

export const CONSOLE_LIMIT = 2000;

export const LEVEL_COLOURS: Record<ConsoleLevel, string> = {
  info: "#b0a8a8",
  warn: "#e67e22",
  error: "#e74c3c",
};

// Appends a batch of arrived lines. Lines that are blank once trimmed are
// dropped; a missing or unknown level counts as "info".
export function appendLines(
  lines: ConsoleLine[],
  arrived: { line?: unknown; level?: unknown; ts: number }[],
  nextId: () => number,
): ConsoleLine[] {
  const added: ConsoleLine[] = [];
  for (const entry of arrived) {
    const text = typeof entry.line === "string" ? entry.line : "";
    if (text.trim() === "") continue;
    const level = entry.level === "warn" || entry.level === "error" ? entry.level : "info";
    added.push({ id: nextId(), level, line: text, ts: entry.ts });
  }
  if (added.length === 0) return lines;
  return [...lines, ...added].slice(-CONSOLE_LIMIT);
}

// "[WARN] text" lines joined by newlines, as Copy puts them on the clipboard.
export function copyText(lines: ConsoleLine[]): string {
  return lines.map((l) => `[${l.level.toUpperCase()}] ${l.line}`).join("\n");
}

// 24-hour hours, minutes and seconds of an arrival time.
export function clockTime(ts: number): string {
  const d = new Date(ts);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}
