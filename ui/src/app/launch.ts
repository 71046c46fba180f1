// Starting and stopping the game from the page: the launch progress, the
// running instance, and what the window does around a game. The native side
// does the rest of a launch by itself: it merges the instance's settings
// with the launcher's, ensures Fabric API, and books the last start and the
// play time.

import type { DownloadProgress, GameCrashed, LaunchFailed, LaunchStarted, Native, QuickPlay } from "../native";
import type { AccountStore } from "../stores/accounts";
import type { Instance, InstanceStore } from "../stores/instances";
import { Observable } from "../stores/observable";
import type { SettingsStore } from "../stores/settings";

export interface LaunchProgress {
  status: string;
  message: string;
  progress: number;
}

// A launch that failed, kept until the player dismisses it.
export interface LaunchFailure {
  instanceName: string;
  message: string;
}

export interface LaunchState {
  progress: LaunchProgress;
  runningId: string | null;
  failure: LaunchFailure | null;
  // Why the last game stopped, when it crashed; kept until dismissed or
  // the next launch.
  crash: GameCrashed | null;
}

export const IDLE: LaunchProgress = Object.freeze({ status: "idle", message: "", progress: 0 });

const PREPARING: LaunchProgress = Object.freeze({ status: "preparing", message: "Preparing to launch...", progress: 0 });
const RUNNING: LaunchProgress = Object.freeze({ status: "running", message: "Game is running", progress: 1 });

// "idle" and "stopped" mean nothing is under way; everything else is a
// launch in progress or a running game.
export function isBusy(progress: LaunchProgress): boolean {
  return progress.status !== "idle" && progress.status !== "stopped";
}

export interface LaunchWindow {
  hide(): Promise<unknown>;
  show(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

export interface LaunchDeps {
  native: Pick<Native, "invoke" | "listen">;
  window: LaunchWindow;
  accounts: AccountStore;
  // Names the instance of a launch the page did not start.
  instances: Pick<InstanceStore, "find">;
  settings: SettingsStore;
  navigate: (page: string) => void;
  log?: (prefix: string, error: unknown) => void;
}

export class LaunchController extends Observable<LaunchState> {
  // The page's own Play is waiting for the native answer.
  private launching = false;
  // A launch started elsewhere (a script, a desktop shortcut) that the page
  // shows until its game runs; it has no answer to wait for.
  private adopted = false;
  // A game can end before its launch has been answered (it failed at once);
  // the answer must not then mark it as running.
  private stoppedDuringLaunch = false;
  // A killed game still announces its end a moment later. Counted here, so
  // that a Play pressed in between is not taken for the game that ended.
  private stopsAfterKill = 0;
  private readonly log: (prefix: string, error: unknown) => void;

  constructor(private readonly deps: LaunchDeps) {
    super({ progress: IDLE, runningId: null, failure: null, crash: null });
    this.log = deps.log ?? ((prefix, error) => console.error(prefix, error));
  }

  // Listens to the native side's launch events; returns the function that
  // stops listening.
  attach(): () => void {
    const stops = [
      this.deps.native.listen("launch-started", (payload) => this.onLaunchStarted(payload)),
      this.deps.native.listen("launch-failed", (payload) => this.onLaunchFailed(payload)),
      this.deps.native.listen("download-progress", (payload) => this.onProgress(payload)),
      this.deps.native.listen("game-stopped", () => this.onGameStopped()),
      this.deps.native.listen("game-crashed", (payload) => this.set({ ...this.get(), crash: payload })),
    ];
    return () => stops.forEach((stop) => stop());
  }

  // `quickPlay` sends the game straight into a world or onto a server.
  async launchInstance(instance: Instance, quickPlay?: QuickPlay): Promise<void> {
    await this.deps.accounts.whenLoaded();
    const account = this.deps.accounts.get().active;
    if (!account || !this.deps.accounts.usable(account)) {
      this.deps.navigate("account");
      return;
    }
    const closeOnLaunch = this.deps.settings.get().settings.closeOnLaunch;

    this.launching = true;
    this.adopted = false;
    this.stoppedDuringLaunch = false;
    this.set({ progress: PREPARING, runningId: instance.id, failure: null, crash: null });

    let failure: string | null = null;
    try {
      const result = await this.deps.native.invoke("launch_instance", {
        instanceId: instance.id,
        accountId: account.uuid,
        ...(quickPlay ? { quickPlay } : {}),
      });
      if (result && result.success === false) failure = result.message;
    } catch (error) {
      failure = String(error);
    }
    this.launching = false;
    if (failure !== null) {
      this.log("Launch failed:", failure);
      this.set({ progress: IDLE, runningId: null, failure: { instanceName: instance.name, message: failure }, crash: null });
      return;
    }
    if (this.stoppedDuringLaunch) return;
    this.setProgress(RUNNING);
    if (closeOnLaunch) this.deps.window.hide().catch(() => {});
  }

  async killInstance(instanceId: string): Promise<void> {
    try {
      await this.deps.native.invoke("kill_instance", { instanceId });
      // Its end has not been heard yet when it is still the running game.
      if (this.get().runningId === instanceId) this.stopsAfterKill++;
    } catch (error) {
      this.log("Kill failed:", error);
    }
    this.adopted = false;
    this.set({ ...this.get(), progress: IDLE, runningId: null });
  }

  dismissFailure(): void {
    this.set({ ...this.get(), failure: null });
  }

  dismissCrash(): void {
    this.set({ ...this.get(), crash: null });
  }

  // Every launch announces itself first. The page's own Play needs nothing
  // more; while it waits for its answer the one progress panel is taken,
  // so another launch is left to run unseen. Any other launch is shown as
  // if Play had been pressed, in the Library where its progress and console
  // are.
  private onLaunchStarted({ instanceId }: LaunchStarted): void {
    if (this.launching) return;
    this.adopted = true;
    this.stoppedDuringLaunch = false;
    this.set({ progress: PREPARING, runningId: instanceId, failure: null, crash: null });
    this.deps.navigate("home");
  }

  // The page's own Play hears its failure as the answer; an adopted launch
  // only through this.
  private onLaunchFailed({ instanceId, message }: LaunchFailed): void {
    if (!this.adopted || this.get().runningId !== instanceId) return;
    this.adopted = false;
    const instanceName = this.deps.instances.find(instanceId)?.name ?? "The game";
    this.log("Launch failed:", message);
    this.set({ progress: IDLE, runningId: null, failure: { instanceName, message }, crash: null });
  }

  private onProgress(event: DownloadProgress): void {
    if (this.stoppedDuringLaunch) return;
    if (this.launching) {
      this.setProgress({ status: event.stage, message: event.message, progress: Math.max(0, event.progress) });
    } else if (this.adopted) {
      // Without an answer to wait for, the running stage is the end of the
      // launch.
      if (event.stage === "running") {
        this.adopted = false;
        this.setProgress(RUNNING);
      } else {
        this.setProgress({ status: event.stage, message: event.message, progress: Math.max(0, event.progress) });
      }
    }
  }

  private onGameStopped(): void {
    if (this.stopsAfterKill > 0) {
      this.stopsAfterKill--;
      // The end of the killed game, heard after another launch began.
      if (isBusy(this.get().progress)) return;
    }
    if (this.launching) this.stoppedDuringLaunch = true;
    this.adopted = false;
    this.set({ ...this.get(), progress: IDLE, runningId: null });
    // The window comes back whether or not the launch hid it.
    this.deps.window.show().catch(() => {});
    this.deps.window.setFocus().catch(() => {});
  }

  private setProgress(progress: LaunchProgress): void {
    this.set({ ...this.get(), progress });
  }
}
