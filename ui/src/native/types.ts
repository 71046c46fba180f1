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

type NoArgs = Record<string, never>;

export interface Commands {
  get_data_dir: { args: NoArgs; result: string };
  open_mods_folder: { args: { instanceId: string }; result: null };
  open_resourcepacks_folder: { args: { instanceId: string }; result: null };
  toggle_mod_file: { args: { instanceId: string; fileName: string; enable: boolean }; result: null };
  delete_mod_file: { args: { instanceId: string; fileName: string }; result: null };
  list_texture_packs: { args: { instanceId: string }; result: TexturePack[] };
  import_texture_pack: { args: { instanceId: string; sourcePath: string }; result: TexturePack };
  import_texture_pack_bytes: {
    args: { instanceId: string; fileName: string; data: number[] };
    result: TexturePack;
  };
  delete_texture_pack: { args: { instanceId: string; fileName: string }; result: null };
  download_resource_pack: {
    args: { instanceId: string; url: string; filename: string };
    result: ModDownloadResult;
  };
  login_microsoft: { args: NoArgs; result: LoginStatus };
  complete_login: { args: { deviceCode: string }; result: LoginStatus };
  refresh_login: { args: { refreshToken: string }; result: LoginStatus };
  upload_skin: { args: { accessToken: string; skinData: number[]; model: string }; result: null };
  upload_skin_url: { args: { accessToken: string; url: string; model: string }; result: null };
  get_mc_versions: { args: NoArgs; result: McVersion[] };
  get_fabric_versions: { args: { gameVersion: string }; result: FabricLoaderVersion[] };
  launch_game: {
    args: {
      instanceId: string;
      version: string;
      loader: string;
      loaderVersion?: string | null;
      username: string;
      accessToken: string;
      uuid: string;
      ramMb: number;
      javaPath?: string | null;
      jvmArgs?: string | null;
    };
    result: LaunchResult;
  };
  kill_instance: { args: { instanceId: string }; result: null };
  install_fabric_api: { args: { instanceId: string; gameVersion: string }; result: FabricApiInstallResult };
  install_modpack: { args: { instanceId: string; mrpackUrl: string }; result: ModpackMod[] };
  download_mod: { args: { instanceId: string; url: string; filename: string }; result: ModDownloadResult };
  set_discord_rpc: { args: { enabled: boolean }; result: null };
  save_account_tokens: { args: { uuid: string; accessToken: string; refreshToken: string }; result: null };
  load_account_tokens: { args: { uuid: string }; result: StoredTokens | null };
  delete_account_tokens: { args: { uuid: string }; result: null };
}

export type CommandName = keyof Commands;

export interface Events {
  "download-progress": DownloadProgress;
  "modpack-progress": ModpackProgress;
  "game-log": GameLogLine;
  "game-stopped": null;
}

export type EventName = keyof Events;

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
