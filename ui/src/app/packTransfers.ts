// Moving instances in and out of the launcher: a modpack file or another
// launcher's instance folder made into a new instance, and an instance
// written out as a modpack file. The desktop dialog asks where; the native
// side does the work.

import type { FileFilter, Native } from "../native";
import type { ExportCandidate, InstanceRecord, ModpackUpdateResult, MrpackExport } from "../native/types";

export const MRPACK_FILTER: FileFilter = { name: "Modrinth modpacks", extensions: ["mrpack"] };

export type Chooser = (options: { title: string; directory?: boolean; filters?: FileFilter[] }) => Promise<string | null>;
export type SaveChooser = (options: { title: string; defaultName?: string; filters?: FileFilter[] }) => Promise<string | null>;

export type ImportKind = "mrpack" | "instance";

// Asks for the file or folder to import and imports it; null when the
// player cancelled the dialog.
export async function importWithDialog(
  native: Pick<Native, "invoke">,
  choose: Chooser,
  kind: ImportKind,
): Promise<InstanceRecord | null> {
  const path =
    kind === "mrpack"
      ? await choose({ title: "Import a modpack", filters: [MRPACK_FILTER] })
      : await choose({ title: "Import a Prism Launcher or MultiMC instance", directory: true });
  if (!path) return null;
  return kind === "mrpack" ? native.invoke("import_mrpack", { path }) : native.invoke("import_instance", { path });
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function isModpackName(name: string): boolean {
  return name.toLowerCase().endsWith(".mrpack");
}

// Whether a drag may bring files: the web view presents files dragged from
// some desktops as addresses, and hides the addresses of local files from
// the page.
export function mayCarryFiles(types: readonly string[]): boolean {
  return types.includes("Files") || types.includes("text/uri-list");
}

// Imports the modpack file in a drop on the window, if it holds one. The
// page sees at most the file's name; its path comes from the window, which
// saw the drag. `fileName` is the .mrpack the page saw, if it saw one.
// Answers null when the drop held no modpack file.
export async function importDroppedModpack(
  native: Pick<Native, "invoke">,
  droppedPaths: () => Promise<string[]>,
  fileName: string | null,
): Promise<InstanceRecord | null> {
  const paths = await droppedPaths();
  const path = fileName ? paths.find((p) => baseName(p) === fileName) : paths.find((p) => isModpackName(baseName(p)));
  if (!path) {
    if (fileName) throw new Error("its location on this computer is unknown; use Import on the Library instead");
    return null;
  }
  return native.invoke("import_mrpack", { path });
}

// The first .mrpack among a drop's files, as the page sees them.
export function droppedModpack(files: readonly { name: string }[]): string | null {
  return files.find((file) => isModpackName(file.name))?.name ?? null;
}

// The entries an export carries unless the player says otherwise: what
// makes a pack play the same, not the player's own worlds.
const INCLUDED_FIRST = new Set(["config", "resourcepacks", "shaderpacks", "options.txt", "kubejs", "defaultconfigs"]);

export function includedByDefault(candidate: ExportCandidate): boolean {
  return INCLUDED_FIRST.has(candidate.name);
}

// A file name for the pack: its name and version, without characters a
// desktop's file systems refuse.
export function exportFileName(name: string, version: string): string {
  const base = `${name.trim() || "Modpack"}-${version.trim() || "1.0.0"}`;
  return `${base.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "_")}.mrpack`;
}

export interface ExportRequest {
  instanceId: string;
  name: string;
  versionId: string;
  include: string[];
}

// Asks where to save and writes the pack there; null when cancelled.
export async function exportWithDialog(
  native: Pick<Native, "invoke">,
  save: SaveChooser,
  request: ExportRequest,
): Promise<MrpackExport | null> {
  const path = await save({
    title: "Export as a modpack",
    defaultName: exportFileName(request.name, request.versionId),
    filters: [MRPACK_FILTER],
  });
  if (!path) return null;
  return native.invoke("export_mrpack", { ...request, path });
}

// One line about a written pack.
export function exportSummary(done: MrpackExport): string {
  const mods = `${done.files} ${done.files === 1 ? "mod" : "mods"} by download address`;
  const carried = `${done.overrides} ${done.overrides === 1 ? "file" : "files"} carried`;
  return `Exported to ${done.path} (${mods}, ${carried})`;
}

// One line about an updated pack, naming the files the player changed that
// the update left alone.
export function packUpdateSummary(done: ModpackUpdateResult): string {
  const counts = [
    [done.added.length, "added"],
    [done.updated.length, "updated"],
    [done.removed.length, "removed"],
  ] as const;
  const changes = counts.map(([n, what]) => `${n} ${what}`).join(", ");
  const kept = done.kept.length > 0 ? `; kept your changes to ${done.kept.join(", ")}` : "";
  return `Modpack updated to ${done.versionNumber}: ${changes}${kept}`;
}
