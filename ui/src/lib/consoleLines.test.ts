import { describe, expect, it } from "vitest";

import { appendLines, CONSOLE_LIMIT, copyText, type ConsoleLine } from "./consoleLines";

describe("console lines", () => {
  it("keeps the last 2000 lines, drops blank ones and reads a missing level as info", () => {
    let id = 0;
    const next = () => ++id;
    let lines: ConsoleLine[] = [];
    lines = appendLines(lines, [{ line: "   ", ts: 1 }, { line: "first", ts: 1 }, { line: "odd", level: "debug", ts: 1 }], next);
    expect(lines.map((l) => [l.id, l.level, l.line])).toEqual([[1, "info", "first"], [2, "info", "odd"]]);
    const burst = Array.from({ length: CONSOLE_LIMIT - 1 }, (_, i) => ({ line: `l${i}`, level: "warn", ts: 2 }));
    lines = appendLines(lines, burst, next);
    expect(lines.length).toBe(CONSOLE_LIMIT);
    expect(lines[0].line).toBe("odd");
    expect(lines[CONSOLE_LIMIT - 1]).toMatchObject({ id: 2001, level: "warn", line: `l${CONSOLE_LIMIT - 2}` });
  });

  it("copies every line with its level in upper case", () => {
    const lines: ConsoleLine[] = [
      { id: 1, level: "info", line: "a", ts: 0 },
      { id: 2, level: "error", line: "b  c", ts: 0 },
    ];
    expect(copyText(lines)).toBe("[INFO] a\n[ERROR] b  c");
  });
});
