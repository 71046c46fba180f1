// Starting and stopping the game from the page: the launch progress, the
// running instance, play time, the automatic Fabric API, and what the
// window does around a game.

import { readStoredSettings } from "../lib/settings";
import type { DownloadProgress, FabricApiInstallResult } from "../native";
import type { AccountStore } from "../stores/accounts";
import type { Instance, InstanceStore } from "../stores/instances";
import { Observable } from "../stores/observable";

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
  startedAt: number | null;
  failure: LaunchFailure | null;
}

export const IDLE: LaunchProgress = Object.freeze({ status: "idle", message: "", progress: 0 });

// "idle" and "stopped" mean nothing is under way; everything else is a
// launch in progress or a running game.
export function isBusy(progress: LaunchProgress): boolean {
  return progress.status !== "idle" && progress.status !== "stopped";
}

export const FABRIC_API_PROJECT = "P7dR8mSH";

export interface LaunchNative {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

export interface LaunchWindow {
  hide(): Promise<unknown>;
  show(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

export interface LaunchDeps {
  native: LaunchNative;
  window: LaunchWindow;
  accounts: AccountStore;
  instances: InstanceStore;
  navigate: (page: string) => void;
  // Base address of the catalogue's file host, for the Fabric API's icon.
  fileHost: () => string;
  storage?: Storage;
  now?: () => number;
  log?: (prefix: string, error: unknown) => void;
}

export class LaunchController extends Observable<LaunchState> {
  private launching = false;
  // A game can end before its launch has been answered (it failed at once);
  // the answer must not then mark it as running.
  private stoppedDuringLaunch = false;
  // A killed game still announces its end a moment later. Counted here, so
  // that a Play pressed in between is not taken for the game that ended.
  private stopsAfterKill = 0;
  private readonly now: () => number;
  private readonly log: (prefix: string, error: unknown) => void;

  constructor(private readonly deps: LaunchDeps) {
    super({ progress: IDLE, runningId: null, startedAt: null, failure: null });
    this.now = deps.now ?? Date.now;
    this.log = deps.log ?? ((prefix, error) => console.error(prefix, error));
  }

  // Listens to the native side's launch events; returns the function that
  // stops listening.
  attach(): () => void {
    const stops = [
      this.deps.native.listen("download-progress", (payload) => this.onProgress(payload as DownloadProgress)),
      this.deps.native.listen("game-stopped", () => this.onGameStopped()),
    ];
    return () => stops.forEach((stop) => stop());
  }

  async launchInstance(instance: Instance): Promise<void> {
    await this.deps.accounts.whenLoaded();
    const account = this.deps.accounts.get().active;
    if (!account || !this.deps.accounts.usable(account)) {
      this.deps.navigate("account");
      return;
    }
    const stored = readStoredSettings(this.deps.storage ?? localStorage);
    const ramMb = typeof stored?.defaultRamMb === "number" && stored.defaultRamMb !== 0 ? stored.defaultRamMb : 4096;
    const javaPath = stored?.defaultJavaPath ? stored.defaultJavaPath : null;
    const jvmArgs = stored?.defaultJvmArgs ? stored.defaultJvmArgs : null;
    const closeOnLaunch = stored?.closeOnLaunch === true;

    this.launching = true;
    this.stoppedDuringLaunch = false;
    this.set({
      progress: { status: "preparing", message: "Preparing to launch...", progress: 0 },
      runningId: instance.id,
      startedAt: this.now(),
      failure: null,
    });
    this.deps.instances.recordLaunch(instance.id);

    if (instance.loader === "fabric") {
      this.setProgress({ status: "preparing", message: "Ensuring Fabric API is installed...", progress: 0.05 });
      await this.ensureFabricApi(instance.id, instance.version);
    }

    try {
      await this.deps.native.invoke("launch_game", {
        instanceId: instance.id,
        version: instance.version,
        loader: instance.loader,
        loaderVersion: instance.loaderVersion ?? null,
        username: account.username,
        accessToken: account.accessToken,
        uuid: account.uuid,
        ramMb,
        javaPath,
        jvmArgs,
      });
    } catch (error) {
      this.launching = false;
      this.log("Launch failed:", error);
      this.set({
        progress: IDLE,
        runningId: null,
        startedAt: null,
        failure: { instanceName: instance.name, message: String(error) },
      });
      return;
    }
    this.launching = false;
    if (this.stoppedDuringLaunch) return;
    this.setProgress({ status: "running", message: "Game is running", progress: 1 });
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
    this.bookPlaytime();
    this.set({ ...this.get(), progress: IDLE, runningId: null, startedAt: null });
  }

  async ensureFabricApi(instanceId: string, gameVersion: string): Promise<void> {
    try {
      const result = (await this.deps.native.invoke("install_fabric_api", {
        instanceId,
        gameVersion,
      })) as FabricApiInstallResult;
      if (result.success && result.version !== "already installed") {
        this.deps.instances.addMod(instanceId, {
          id: "fabric-api",
          name: "Fabric API",
          version: result.version,
          fileName: result.file_name,
          source: "modrinth",
          sourceId: FABRIC_API_PROJECT,
          enabled: true,
          iconUrl: `${this.deps.fileHost()}/data/${FABRIC_API_PROJECT}/icon.png`,
        });
      }
    } catch (error) {
      this.log("Failed to auto-install Fabric API:", error);
    }
  }

  dismissFailure(): void {
    this.set({ ...this.get(), failure: null });
  }

  private onProgress(event: DownloadProgress): void {
    if (!this.launching || this.stoppedDuringLaunch) return;
    this.setProgress({ status: event.stage, message: event.message, progress: Math.max(0, event.progress) });
  }

  private onGameStopped(): void {
    if (this.stopsAfterKill > 0) {
      this.stopsAfterKill--;
      // The end of the killed game, heard after another launch began.
      if (isBusy(this.get().progress)) return;
    }
    if (this.launching) this.stoppedDuringLaunch = true;
    this.bookPlaytime();
    this.set({ ...this.get(), progress: IDLE, runningId: null, startedAt: null });
    // The window comes back whether or not the launch hid it.
    this.deps.window.show().catch(() => {});
    this.deps.window.setFocus().catch(() => {});
  }

  // Play time counts from Play, preparation and downloads included; a game
  // that lasted five seconds or less is not counted.
  private bookPlaytime(): void {
    const { runningId, startedAt } = this.get();
    if (runningId === null || startedAt === null) return;
    const seconds = Math.floor((this.now() - startedAt) / 1000);
    if (seconds > 5) this.deps.instances.addPlaytime(runningId, seconds);
  }

  private setProgress(progress: LaunchProgress): void {
    this.set({ ...this.get(), progress });
  }
}
