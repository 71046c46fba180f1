// Keeping the launcher itself up to date: checking the release server
// through the shell's self-updater, downloading and installing a newer
// build, and restarting into it.

import { Observable } from "../stores/observable";

export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "ready" | "up-to-date" | "error";

export interface UpdateInfo {
  version: string;
  body: string;
  date: string;
}

export interface UpdateState {
  status: UpdateStatus;
  updateInfo: UpdateInfo | null;
  progress: number;
  error: string | null;
}

// One progress event of a download, as the self-updater sends it.
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished" };

export interface FoundUpdate {
  version: string;
  body?: string | null;
  date?: string | null;
}

export interface Updater {
  // The update the release server offers, or null when there is none.
  check(): Promise<FoundUpdate | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdateDeps {
  updater: Updater;
  restart: () => Promise<unknown>;
  reload: () => void;
  setTimer?: (run: () => void, ms: number) => unknown;
}

export const CHECK_TIME_LIMIT_MS = 10_000;
export const DOWNLOAD_AFTER_MS = 1500;
export const RELAUNCH_AFTER_MS = 2000;
export const UNREACHABLE = "Could not reach the update server. Check your connection.";
export const CHECK_FAILED = "Update check failed. You can continue playing normally.";

export interface Classified {
  message: string;
  upToDate: boolean;
}

const RULES: { words: string[]; message: string; upToDate: boolean }[] = [
  {
    words: ["network", "connection", "fetch", "timeout", "dns", "unreachable", "connect", "enotfound", "refused"],
    message: UNREACHABLE,
    upToDate: false,
  },
  { words: ["platform", "no available update", "target", "not found in platforms", "empty"], message: "", upToDate: true },
  { words: ["404", "not found", "json"], message: "", upToDate: true },
  { words: ["signature", "invalid"], message: "Update signature verification failed.", upToDate: false },
];

// What an updater failure means to the player; the first rule whose words
// appear in the error's text decides.
export function classifyUpdateError(error: unknown): Classified {
  const text = String(error instanceof Error ? error.message : error).toLowerCase();
  const rule = RULES.find((r) => r.words.some((w) => text.includes(w)));
  return rule ? { message: rule.message, upToDate: rule.upToDate } : { message: CHECK_FAILED, upToDate: false };
}

export class UpdateController extends Observable<UpdateState> {
  private found: FoundUpdate | null = null;
  private readonly setTimer: (run: () => void, ms: number) => unknown;

  constructor(private readonly deps: UpdateDeps) {
    super({ status: "idle", updateInfo: null, progress: 0, error: null });
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  }

  private patch(change: Partial<UpdateState>): void {
    this.set({ ...this.get(), ...change });
  }

  checkForUpdate = async (): Promise<boolean> => {
    this.patch({ status: "checking", error: null });
    let found: FoundUpdate | null;
    try {
      found = await Promise.race([
        this.deps.updater.check(),
        new Promise<never>((_, reject) => this.setTimer(() => reject(new Error("timeout")), CHECK_TIME_LIMIT_MS)),
      ]);
    } catch (error) {
      const { message, upToDate } = classifyUpdateError(error);
      this.patch(upToDate ? { status: "up-to-date" } : { status: "error", error: message });
      return false;
    }
    if (!found) {
      this.patch({ status: "up-to-date" });
      return false;
    }
    this.found = found;
    this.patch({
      status: "available",
      updateInfo: { version: found.version, body: found.body ?? "", date: found.date ?? "" },
    });
    this.setTimer(() => void this.downloadAndInstall(), DOWNLOAD_AFTER_MS);
    return true;
  };

  downloadAndInstall = async (): Promise<void> => {
    // The automatic download and a click on "Download Update" may meet; the
    // second one finds the download already running.
    if (!this.found || this.get().status !== "available") return;
    this.patch({ status: "downloading", progress: 0 });
    let total = 0;
    let received = 0;
    try {
      await this.deps.updater.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data?.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data?.chunkLength ?? 0;
          if (total > 0) this.patch({ progress: Math.min(1, received / total) });
        } else if (event.event === "Finished") {
          this.patch({ progress: 1 });
        }
      });
    } catch (error) {
      const { message, upToDate } = classifyUpdateError(error);
      this.patch({ status: upToDate ? "up-to-date" : "error", error: message || null });
      return;
    }
    this.patch({ status: "ready" });
    this.setTimer(() => void this.relaunch(), RELAUNCH_AFTER_MS);
  };

  relaunch = async (): Promise<void> => {
    try {
      await this.deps.restart();
    } catch {
      this.deps.reload();
    }
  };
}

// The release notes as the Updates card shows them: the first 150
// characters, with "…" when there are more.
export function shortNotes(body: string): string {
  return body.length > 150 ? `${body.slice(0, 150)}…` : body;
}
