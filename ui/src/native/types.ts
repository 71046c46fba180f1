// Every command of the native side with its argument object and result, and
// every event with its payload. Argument keys are the native side's exactly
// (note `filename` for download_mod, `enable` vs `enabled`).

export interface TexturePack {
  name: string;
  file_name: string;
  size_bytes: number;
}

export interface LoginStatus {
  stage: string;
  device_code: string | null;
  user_code: string | null;
  verification_uri: string | null;
  uuid: string | null;
  username: string | null;
  access_token: string | null;
  refresh_token: string | null;
  expires_at: number | null;
  error: string | null;
}

// An account's tokens as the system's credential store keeps them.
export interface StoredTokens {
  access_token: string;
  refresh_token: string;
}

export interface McVersion {
  id: string;
  type: string;
  url: string;
  releaseTime: string;
}

export interface FabricLoaderVersion {
  version: string;
  stable: boolean;
}

// One build of a mod loader for a game version, as get_loader_versions
// lists them newest first. `stable` is what the loader's makers call a
// stable build (Forge: "recommended").
export interface LoaderVersion {
  version: string;
  stable: boolean;
}

export interface LaunchResult {
  success: boolean;
  message: string;
  pid: number | null;
}

export interface FabricApiInstallResult {
  success: boolean;
  file_name: string;
  version: string;
}

export interface ModpackMod {
  name: string;
  file_name: string;
}

export interface ModDownloadResult {
  success: boolean;
  path: string;
  message: string;
}

export interface DownloadProgress {
  stage: "preparing" | "downloading" | "launching" | "running" | string;
  message: string;
  current: number;
  total: number;
  progress: number;
}

// How far a modpack's install has got: the files placed out of the files
// the pack has, for the instance being installed into.
export interface ModpackProgress extends DownloadProgress {
  instance_id: string;
}

export interface GameLogLine {
  level: "info" | "warn" | "error";
  line: string;
}

// --- The player's library, kept by the native side -------------------------

// A mod as an instance records it: from the catalogue, from a modpack, or
// copied in from another launcher's instance. `sourceId` is the catalogue
// project the file came from, when it came from the catalogue.
export interface InstanceMod {
  id: string;
  name: string;
  version: string;
  fileName: string;
  source: "modrinth" | "modpack" | "local";
  sourceId?: string | null;
  enabled: boolean;
  iconUrl?: string | null;
}

// What one instance sets for itself; null everywhere means "use the
// launcher's setting".
export interface InstanceSettings {
  javaPath: string | null;
  ramMb: number | null;
  jvmArgs: string | null;
  windowWidth: number | null;
  windowHeight: number | null;
}

// The catalogue modpack an instance was made from.
export interface PackReference {
  projectId: string;
  versionId: string;
  name: string;
}

// One instance as stored in its folder. Times are milliseconds since the
// Unix epoch; play time is in seconds.
export interface InstanceRecord {
  formatVersion: number;
  id: string;
  name: string;
  version: string;
  loader: string;
  loaderVersion: string | null;
  createdAt: number;
  lastPlayed: number | null;
  totalPlaytime: number;
  settings: InstanceSettings;
  mods: InstanceMod[];
  pack: PackReference | null;
}

// The launcher's settings, every key present (the native side fills in its
// defaults).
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

// A signed-in account without its tokens, which only the credential store
// keeps. `expiresAt` is when the access token runs out, in milliseconds.
export interface AccountSummary {
  uuid: string;
  username: string;
  type: "microsoft";
  expiresAt: number;
}

export interface AccountList {
  accounts: AccountSummary[];
  activeId: string | null;
}

export interface JavaInstallation {
  path: string;
  majorVersion: number;
  source: "runtimes" | "javaHome" | "system" | "path";
}

// A deleted instance's folder goes to the system's trash where there is
// one; `message` tells the player what happened to it otherwise.
export interface DeleteResult {
  trashed: boolean;
  path: string | null;
  message: string;
}

export interface ShortcutResult {
  path: string;
}

// How much of the page's old storage the native side took over.
export interface ImportResult {
  instances: number;
  accounts: number;
  settings: boolean;
}

export type LibraryPart = "instances" | "settings" | "accounts";

export interface LibraryChange {
  part: LibraryPart;
}

export interface LaunchStarted {
  instanceId: string;
}

// A launch that did not get its game started, with the message a launch's
// answer would carry; sent to every page, also for launches it did not make.
export interface LaunchFailed {
  instanceId: string;
  message: string;
}

// --- Catalogue mods installed and kept up to date natively -----------------

// A required dependency that could not be installed with the mod the player
// chose, and why (for instance no version for the instance's game).
export interface MissingDependency {
  projectId: string;
  name?: string;
  reason: string;
}

// What install_mod did: the records it added (the chosen mod and the
// dependencies it needed), the dependencies that were there already, and
// those it could not find.
export interface ModInstallResult {
  installed: InstanceMod[];
  alreadyPresent: string[];
  missing: MissingDependency[];
}

// One file of a mod install that has landed in the instance.
export interface ModInstallProgress {
  instanceId: string;
  name: string;
  done: boolean;
}

// An installed mod whose catalogue project has a newer version for the
// instance's game and loader.
export interface ModUpdate {
  fileName: string;
  projectId: string;
  name: string;
  currentVersion: string;
  newVersionId: string;
  newVersion: string;
  enabled: boolean;
}

// The instance's mods with a newer version, and the files the catalogue
// does not know.
export interface ModUpdateCheck {
  updates: ModUpdate[];
  unknown: string[];
}

// How updating one file went; a replaced file has a new name.
export interface ModUpdateOutcome {
  fileName: string;
  ok: boolean;
  newFileName?: string;
  error?: string;
}

export interface ModUpdateProgress {
  instanceId: string;
  fileName: string;
  done: boolean;
}

// The commands and events themselves (their argument keys and the records
// above they answer or carry) are generated from the native command table
// into ./contract.ts when the program is built.

// The outside services the page reads directly, handed over by the native
// side so that a test build can point them at loopback servers.
export interface Endpoints {
  microsoft_account: string;
  xbox_user_auth: string;
  xbox_xsts: string;
  minecraft_services: string;
  version_manifest: string;
  asset_objects: string;
  fabric_meta: string;
  fabric_maven: string;
  quilt_meta: string;
  quilt_maven: string;
  neoforge_maven: string;
  forge_maven: string;
  forge_promotions: string;
  forge_support_url: string;
  modrinth_api: string;
  modrinth_files: string;
  player_heads: string;
  player_bodies: string;
  profile_lookup: string;
  skin_templates: string;
  release_server: string;
  java_runtimes: string;
  microsoft_client_id: string;
  discord_client_id: string;
  updater_public_key: string;
  xbox_relying_party: string;
  xbox_site: string;
  microsoft_family_url: string;
}

export interface AppIdentity {
  name: string;
  version: string;
  identifier: string;
}

export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

// A newer version of the modpack an instance was made from.
export interface ModpackUpdate {
  versionId: string;
  versionNumber: string;
}

// What a modpack update did, by path inside the instance folder. `kept`
// lists the files the player changed, which the update left as they were.
export interface ModpackUpdateResult {
  versionId: string;
  versionNumber: string;
  added: string[];
  updated: string[];
  removed: string[];
  kept: string[];
}

// A written .mrpack: its mods listed by address and its other files carried.
export interface MrpackExport {
  path: string;
  files: number;
  overrides: number;
  sizeBytes: number;
}

// A top-level entry of an instance folder the export may carry.
export interface ExportCandidate {
  name: string;
  folder: boolean;
  sizeBytes: number;
}

// --- What an instance holds -----------------------------------------------

// A world in the instance's saves folder. One whose level.dat cannot be
// read is listed by its folder with `error`.
export interface WorldSummary {
  folder: string;
  name: string;
  lastPlayed: number | null;
  gameMode: "survival" | "creative" | "adventure" | "spectator" | null;
  hardcore: boolean;
  cheats: boolean;
  version: string | null;
  hasIcon: boolean;
  sizeBytes: number;
  error?: string;
}

export interface WorldBackup {
  path: string;
  sizeBytes: number;
  // The world was open in the game; it was backed up as it stood.
  inUse?: boolean;
}

export interface ServerEntry {
  name: string;
  address: string;
  hasIcon: boolean;
}

export interface ServerStatus {
  motd: string;
  playersOnline: number;
  playersMax: number;
  versionName: string;
  protocol: number;
  latencyMs: number;
}

export interface ScreenshotEntry {
  fileName: string;
  takenAt: number;
  width: number;
  height: number;
  sizeBytes: number;
}

export interface LogEntry {
  // Relative to the instance folder, e.g. "logs/latest.log".
  name: string;
  kind: "latest" | "log" | "crash";
  modifiedAt: number;
  sizeBytes: number;
}

export interface LogText {
  name: string;
  text: string;
  // Only the end of a long log was read.
  truncated: boolean;
}

// Why the game stopped, in words a player can act on.
export interface CrashAnalysis {
  cause: string;
  title: string;
  detail: string;
  reportPath: string | null;
}

export interface GameCrashed extends CrashAnalysis {
  instanceId: string;
  exitCode: number;
}

// Where a launch goes straight to: a world of the instance by its folder,
// or a server by its address.
export type QuickPlay = { singleplayer: string } | { multiplayer: string };
