import { Download, FileArchive, FolderInput, PackageCheck, RefreshCw, Share } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { useLauncher } from "../app/AppContext";
import {
  exportSummary,
  exportWithDialog,
  importWithDialog,
  includedByDefault,
  packUpdateSummary,
  type ImportKind,
} from "../app/packTransfers";
import { fileDialog, invoke, listen, native } from "../native";
import type { ExportCandidate, ModpackUpdate } from "../native/types";
import type { Instance } from "../stores/instances";
import { Modal } from "./Modal";

export interface Notice {
  text: string;
  warning: boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The Library's Import button: a modpack file or another launcher's
// instance folder becomes a new instance, which is then selected.
export function ImportMenu({ notify }: { notify: (notice: Notice) => void }) {
  const { instances } = useLauncher();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  const run = async (kind: ImportKind) => {
    setOpen(false);
    setBusy(true);
    try {
      const record = await importWithDialog(native, fileDialog.open, kind);
      if (!record) return;
      await instances.refresh();
      instances.setSelectedId(record.id);
      notify({ text: `Imported ${record.name}`, warning: false });
    } catch (error) {
      notify({ text: `Could not import: ${messageOf(error)}`, warning: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="import-menu" ref={menu}>
      <button
        type="button"
        className="button-secondary"
        data-testid="library-import"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        onClick={() => setOpen((o) => !o)}
      >
        <Download size={13} /> {busy ? "Importing..." : "Import"}
      </button>
      {open && (
        <div className="import-menu-list card" role="menu" data-testid="library-import-menu">
          <button type="button" role="menuitem" data-testid="import-mrpack" onClick={() => void run("mrpack")}>
            <FileArchive size={14} /> Modpack file (.mrpack)
          </button>
          <button type="button" role="menuitem" data-testid="import-instance" onClick={() => void run("instance")}>
            <FolderInput size={14} /> Prism Launcher or MultiMC instance
          </button>
        </div>
      )}
    </div>
  );
}

// Writes an instance out as a .mrpack: its name and version, and which of
// its folders and files go along besides the mods the catalogue knows.
export function ExportDialog({
  instance,
  open,
  onClose,
  notify,
}: {
  instance: Instance;
  open: boolean;
  onClose: () => void;
  notify: (notice: Notice) => void;
}) {
  const [name, setName] = useState(instance.name);
  const [version, setVersion] = useState("1.0.0");
  const [candidates, setCandidates] = useState<ExportCandidate[] | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);

  useEffect(() => {
    if (!open) return;
    setName(instance.name);
    setError(null);
    setCandidates(null);
    let live = true;
    invoke("list_export_candidates", { instanceId: instance.id }).then(
      (list) => {
        if (!live) return;
        setCandidates(list);
        setChosen(new Set(list.filter(includedByDefault).map((c) => c.name)));
      },
      (failure) => live && setError(messageOf(failure)),
    );
    return () => {
      live = false;
    };
  }, [open, instance.id, instance.name]);

  const toggle = (entry: string) =>
    setChosen((current) => {
      const next = new Set(current);
      if (next.has(entry)) next.delete(entry);
      else next.add(entry);
      return next;
    });

  const start = async () => {
    setExporting(true);
    setError(null);
    try {
      const done = await exportWithDialog(native, fileDialog.save, {
        instanceId: instance.id,
        name: name.trim(),
        versionId: version.trim(),
        include: [...chosen],
      });
      if (!done) return;
      notify({ text: exportSummary(done), warning: false });
      onClose();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setExporting(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      testId="export-dialog"
      className="export-panel"
      icon={<Share size={18} className="accent" />}
      title="Export as Modpack"
      subtitle="Mods from the catalogue are listed by their download address"
    >
      <div className="new-instance-body">
        <label className="field-label" htmlFor="export-name">
          Pack Name
        </label>
        <input id="export-name" className="input" data-testid="export-name" value={name} onChange={(e) => setName(e.target.value)} />
        <label className="field-label" htmlFor="export-version">
          Pack Version
        </label>
        <input
          id="export-version"
          className="input"
          data-testid="export-version"
          value={version}
          onChange={(e) => setVersion(e.target.value)}
        />
        <span className="field-label">Also include</span>
        <div className="export-entries" data-testid="export-entries">
          {candidates === null && !error && <span className="muted">Reading the instance folder...</span>}
          {candidates?.length === 0 && <span className="muted">Nothing else to include</span>}
          {candidates?.map((candidate) => (
            <label key={candidate.name} className="export-entry" data-testid="export-entry" data-name={candidate.name}>
              <input type="checkbox" checked={chosen.has(candidate.name)} onChange={() => toggle(candidate.name)} />
              <span>{entryLabel(candidate)}</span>
              <span className="muted">{formatSize(candidate.sizeBytes)}</span>
            </label>
          ))}
        </div>
        {error && (
          <p className="dialog-error" role="alert" data-testid="export-error">
            {error}
          </p>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" className="button-secondary" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="button-primary"
          data-testid="export-save"
          disabled={!name.trim() || !version.trim() || candidates === null || exporting}
          onClick={() => void start()}
        >
          {exporting ? "Exporting..." : "Export..."}
        </button>
      </footer>
    </Modal>
  );
}

function entryLabel(candidate: ExportCandidate): string {
  if (candidate.name === "mods") return "mods (those the catalogue does not know)";
  if (candidate.name === "disabled-mods") return "disabled mods";
  return candidate.folder ? `${candidate.name}/` : candidate.name;
}

function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// For an instance made from a catalogue modpack: looks for a newer version
// of the pack and updates to it, telling what changed and what was kept.
export function PackUpdateButton({ instance, notify }: { instance: Instance; notify: (notice: Notice) => void }) {
  const { instances } = useLauncher();
  const [found, setFound] = useState<ModpackUpdate | null | undefined>(undefined);
  const [state, setState] = useState<"idle" | "checking" | "updating">("idle");
  const [progress, setProgress] = useState<string | null>(null);

  useEffect(() => {
    setFound(undefined);
    setState("idle");
  }, [instance.id]);

  const check = async () => {
    setState("checking");
    try {
      setFound(await invoke("check_modpack_update", { instanceId: instance.id }));
    } catch (error) {
      notify({ text: `Could not check for a modpack update: ${messageOf(error)}`, warning: true });
    } finally {
      setState("idle");
    }
  };

  const update = async (target: ModpackUpdate) => {
    setState("updating");
    const stop = listen("modpack-progress", (event) => {
      if (event.instance_id === instance.id) setProgress(event.message);
    });
    try {
      const done = await invoke("update_modpack", { instanceId: instance.id, versionId: target.versionId });
      setFound(null);
      await instances.refresh();
      notify({ text: packUpdateSummary(done), warning: done.kept.length > 0 });
    } catch (error) {
      notify({ text: `Could not update the modpack: ${messageOf(error)}`, warning: true });
    } finally {
      stop();
      setProgress(null);
      setState("idle");
    }
  };

  if (state === "updating")
    return (
      <button type="button" className="button-secondary" data-testid="pack-update" disabled>
        <RefreshCw size={13} className="spin" /> {progress ?? "Updating..."}
      </button>
    );
  if (found)
    return (
      <button type="button" className="button-secondary accent" data-testid="pack-update" onClick={() => void update(found)}>
        <RefreshCw size={13} /> Update pack to {found.versionNumber}
      </button>
    );
  return (
    <button
      type="button"
      className="button-secondary"
      data-testid="pack-check"
      disabled={state === "checking"}
      onClick={() => void check()}
    >
      <PackageCheck size={13} /> {state === "checking" ? "Checking..." : found === null ? "Pack up to date" : "Check pack"}
    </button>
  );
}
