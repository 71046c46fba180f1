import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { UpdateController, classifyUpdateError, shortNotes, type DownloadEvent, type Updater } from "./updates";

describe("update errors", () => {
  it.each([
    ["error sending request: connection refused", "Could not reach the update server. Check your connection.", false],
    ["timeout", "Could not reach the update server. Check your connection.", false],
    ["TypeError: Failed to fetch", "Could not reach the update server. Check your connection.", false],
    ["the platform linux-x86_64 was not found in the response platforms", "", true],
    ["Release manifest is empty", "", true],
    ["Update server answered HTTP 404 Not Found", "", true],
    ["the release manifest is not valid JSON: expected value", "", true],
    ["Update signature verification failed: key id does not match", "Update signature verification failed.", false],
    ["Invalid archive", "Update signature verification failed.", false],
    ["disk full", "Update check failed. You can continue playing normally.", false],
    // The first rule that matches decides: a refused connection to a
    // signature server is still a connection problem.
    ["signature download: connection refused", "Could not reach the update server. Check your connection.", false],
  ])("%j", (text, message, upToDate) => {
    expect(classifyUpdateError(new Error(text))).toEqual({ message, upToDate });
    expect(classifyUpdateError(text.toUpperCase())).toEqual({ message, upToDate });
  });

  it("cuts release notes to 150 characters", () => {
    expect(shortNotes("a".repeat(150))).toBe("a".repeat(150));
    expect(shortNotes("b".repeat(151))).toBe(`${"b".repeat(150)}…`);
  });
});

describe("update controller", () => {
  let restart: ReturnType<typeof vi.fn>;
  let reload: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    vi.useFakeTimers();
    restart = vi.fn(async () => null);
    reload = vi.fn();
  });
  afterEach(() => vi.useRealTimers());

  const controller = (updater: Partial<Updater>) =>
    new UpdateController({
      updater: { check: async () => null, downloadAndInstall: async () => {}, ...updater },
      restart,
      reload,
    });

  it("finds an update, downloads it 1.5 s later with its progress, and restarts 2 s after it is in place", async () => {
    const seen: number[] = [];
    let finish!: () => void;
    let send!: (e: DownloadEvent) => void;
    const updates = controller({
      check: async () => ({ version: "1.3.0", body: null, date: "2026-12-01T10:00:00Z" }),
      downloadAndInstall: (onEvent) => {
        send = onEvent;
        return new Promise<void>((resolve) => (finish = resolve));
      },
    });
    updates.subscribe(() => seen.push(updates.get().progress));
    expect(await updates.checkForUpdate()).toBe(true);
    expect(updates.get()).toMatchObject({ status: "available", updateInfo: { version: "1.3.0", body: "", date: "2026-12-01T10:00:00Z" } });
    await vi.advanceTimersByTimeAsync(1499);
    expect(updates.get().status).toBe("available");
    await vi.advanceTimersByTimeAsync(1);
    expect(updates.get().status).toBe("downloading");
    send({ event: "Started", data: { contentLength: 400 } });
    send({ event: "Progress", data: { chunkLength: 100 } });
    expect(updates.get().progress).toBe(0.25);
    send({ event: "Progress", data: { chunkLength: 500 } });
    expect(updates.get().progress).toBe(1);
    send({ event: "Finished" });
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.get().status).toBe("ready");
    await vi.advanceTimersByTimeAsync(1999);
    expect(restart).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(seen).toContain(0.25);
  });

  it("keeps the bar at 0 without a length until the download finishes", async () => {
    let send!: (e: DownloadEvent) => void;
    let finish!: () => void;
    const updates = controller({
      check: async () => ({ version: "2.0.0" }),
      downloadAndInstall: (onEvent) => {
        send = onEvent;
        return new Promise<void>((resolve) => (finish = resolve));
      },
    });
    await updates.checkForUpdate();
    void updates.downloadAndInstall();
    send({ event: "Started" });
    send({ event: "Progress", data: { chunkLength: 1000 } });
    expect(updates.get().progress).toBe(0);
    send({ event: "Finished" });
    expect(updates.get().progress).toBe(1);
    finish();
    await vi.advanceTimersByTimeAsync(1500);
    expect(updates.get().status).toBe("ready");
  });

  it.each([
    ["a check answering nothing", { check: async () => null }, "up-to-date", null],
    ["a 404", { check: async () => Promise.reject("HTTP 404") }, "up-to-date", null],
    ["a refused connection", { check: async () => Promise.reject("connection refused") }, "error", "Could not reach the update server. Check your connection."],
    ["a check that never answers", { check: () => new Promise<null>(() => {}) }, "error", "Could not reach the update server. Check your connection."],
  ])("ends %s as %s", async (_, updater, status, error) => {
    const updates = controller(updater as Partial<Updater>);
    const result = updates.checkForUpdate();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toBe(false);
    expect(updates.get()).toMatchObject({ status, error });
  });

  it("reports a refused signature as an error and reloads the page when the restart fails", async () => {
    const updates = controller({
      check: async () => ({ version: "1.3.0" }),
      downloadAndInstall: async () => Promise.reject("Update signature verification failed: untrusted comment"),
    });
    await updates.checkForUpdate();
    await vi.advanceTimersByTimeAsync(1500);
    expect(updates.get()).toMatchObject({ status: "error", error: "Update signature verification failed." });
    restart.mockRejectedValueOnce("no restart here");
    await updates.relaunch();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("does nothing on a download without a found update", async () => {
    const download = vi.fn(async () => {});
    const updates = controller({ downloadAndInstall: download });
    await updates.downloadAndInstall();
    expect(download).not.toHaveBeenCalled();
    expect(updates.get().status).toBe("idle");
  });
});
