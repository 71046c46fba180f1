import { describe, expect, it } from "vitest";

import {
  formatBytes,
  logLineLevel,
  logLines,
  motdLine,
  opensWorldsDirectly,
  screenshotUrl,
  worldIconUrl,
  worldModeLabel,
} from "./instanceContent";

describe("what an instance holds, as the Library shows it", () => {
  it.each([
    [{ gameMode: "survival", hardcore: false, cheats: false }, "Survival"],
    [{ gameMode: "survival", hardcore: true, cheats: false }, "Hardcore"],
    [{ gameMode: "creative", hardcore: false, cheats: true }, "Creative, cheats"],
    [{ gameMode: null, hardcore: false, cheats: false }, "Unknown mode"],
  ] as const)("names the mode of %j as %j", (world, label) => {
    expect(worldModeLabel(world)).toBe(label);
  });

  it("escapes every part of a picture's address", () => {
    expect(screenshotUrl("a b", "2024-01-01 #1.png")).toBe("/instance/a%20b/screenshots/2024-01-01%20%231.png");
    expect(worldIconUrl("id", "../x")).toBe("/instance/id/worlds/..%2Fx/icon.png");
  });

  it.each([
    ["[12:00:01] [Render thread/WARN]: Missing sound", "warn"],
    ["[12:00:01] [main/ERROR]: Failed to load", "error"],
    ["[12:00:01] [main/FATAL]: Crashed", "error"],
    ["\tat net.minecraft.client.Main.main(Main.java:42)", "error"],
    ["Caused by: java.lang.OutOfMemoryError: Java heap space", "error"],
    ["[12:00:01] [main/INFO]: Loading 12 mods", "info"],
    ["a line mentioning ERROR in passing", "info"],
  ] as const)("reads the level of %j as %s", (line, level) => {
    expect(logLineLevel(line)).toBe(level);
  });

  it("numbers a log's lines and keeps only those matching a search", () => {
    const text = "[a/INFO]: one\n[a/WARN]: Two\n[a/INFO]: three\n";
    expect(logLines(text).map((l) => [l.number, l.level])).toEqual([
      [1, "info"],
      [2, "warn"],
      [3, "info"],
    ]);
    expect(logLines(text, " two ").map((l) => l.number)).toEqual([2]);
  });

  it("writes sizes and a server's message on one line", () => {
    expect([formatBytes(512), formatBytes(1536), formatBytes(250 * 1024 * 1024), formatBytes(3 * 1024 ** 3)]).toEqual([
      "512 B",
      "1.5 KB",
      "250 MB",
      "3.0 GB",
    ]);
    expect(motdLine("A Minecraft Server\n  Survival since 2012 ")).toBe("A Minecraft Server · Survival since 2012");
  });

  it.each([
    ["1.20", true],
    ["1.20.1", true],
    ["1.21.4", true],
    ["1.19.4", false],
    ["1.8.9", false],
    ["24w14a", false],
    ["1.20.5-rc1", false],
  ])("knows whether %s opens a world straight away (%s)", (version, opens) => {
    expect(opensWorldsDirectly(version)).toBe(opens);
  });
});
