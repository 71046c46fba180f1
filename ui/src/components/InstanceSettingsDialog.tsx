import { Settings2 } from "lucide-react";
import { useRef, useState, type ChangeEvent } from "react";
import { createPortal } from "react-dom";

import { useLauncher } from "../app/AppContext";
import { chosenPath, formatMemory, javaLabel, RAM_MAX_MB, RAM_MIN_MB, RAM_STEP_MB } from "../lib/settings";
import { useJavaInstallations } from "../lib/useJavaInstallations";
import type { Instance, InstanceSettings } from "../stores/instances";
import { useObservable } from "../stores/observable";
import { Modal } from "./Modal";

// The Java list's entry that opens the file chooser instead of being a
// choice itself. No path can hold a NUL character.
const CHOOSE_FILE = "\u0000choose";

// What the player typed into a window size field: nothing means the
// launcher's size, anything else must be a whole number of pixels.
export function windowSize(text: string): number | null | "invalid" {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isInteger(value) && value > 0 ? value : "invalid";
}

// Opened from inside a page, whose frame moves while pages change; the
// dialog is drawn at the document's end so that it always covers the window.
export function InstanceSettingsDialog({ instance, open, onClose }: { instance: Instance; open: boolean; onClose: () => void }) {
  return createPortal(
    <Modal
      open={open}
      onClose={onClose}
      testId="instance-settings-dialog"
      className="new-instance-panel"
      icon={<Settings2 size={18} className="accent" />}
      title="Instance Settings"
      subtitle={instance.name}
    >
      <SettingsForm instance={instance} onClose={onClose} />
    </Modal>,
    document.body,
  );
}

// Mounted each time the dialog opens, so that it starts from the record as
// it is then.
function SettingsForm({ instance, onClose }: { instance: Instance; onClose: () => void }) {
  const { instances, settings: launcherSettings } = useLauncher();
  const defaults = useObservable(launcherSettings).settings;
  const javas = useJavaInstallations();
  const chooser = useRef<HTMLInputElement>(null);
  const own = instance.settings;
  const [javaPath, setJavaPath] = useState<string | null>(own.javaPath);
  const [ramMb, setRamMb] = useState<number | null>(own.ramMb);
  const [jvmArgs, setJvmArgs] = useState(own.jvmArgs ?? "");
  const [width, setWidth] = useState(own.windowWidth?.toString() ?? "");
  const [height, setHeight] = useState(own.windowHeight?.toString() ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const listed = javas.some((java) => java.path === javaPath);

  const onJavaPicked = (value: string) => {
    if (value === CHOOSE_FILE) chooser.current?.click();
    else setJavaPath(value === "" ? null : value);
  };

  const onJavaChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (file) setJavaPath(chosenPath(file));
    // Choosing the same file again must still report a change.
    event.target.value = "";
  };

  const save = async () => {
    const windowWidth = windowSize(width);
    const windowHeight = windowSize(height);
    if (windowWidth === "invalid" || windowHeight === "invalid") {
      setError("The window size must be a whole number of pixels, or empty for the launcher's.");
      return;
    }
    const changes: InstanceSettings = {
      javaPath,
      ramMb,
      jvmArgs: jvmArgs.trim() === "" ? null : jvmArgs.trim(),
      windowWidth,
      windowHeight,
    };
    setSaving(true);
    setError(null);
    try {
      await instances.updateSettings(instance.id, changes);
    } catch (failure) {
      setError(String(failure));
      return;
    } finally {
      setSaving(false);
    }
    onClose();
  };

  return (
    <>
      <div className="new-instance-body">
        <label className="field-label" htmlFor="instance-settings-java">
          Java
        </label>
        <select
          id="instance-settings-java"
          className="input"
          data-testid="instance-settings-java"
          value={javaPath ?? ""}
          onChange={(e) => onJavaPicked(e.target.value)}
        >
          <option value="">Automatic</option>
          {javas.map((java) => (
            <option key={java.path} value={java.path}>
              {javaLabel(java)}
            </option>
          ))}
          {javaPath !== null && !listed && <option value={javaPath}>{javaPath}</option>}
          <option value={CHOOSE_FILE}>Choose a file…</option>
        </select>
        <input ref={chooser} type="file" hidden data-testid="instance-settings-java-chooser" onChange={onJavaChosen} />

        <label className="field-label" htmlFor="instance-settings-ram">
          Memory: <span className="accent">{formatMemory(ramMb ?? defaults.defaultRamMb)}</span>
        </label>
        <input
          id="instance-settings-ram"
          className="slider"
          data-testid="instance-settings-ram"
          type="range"
          min={RAM_MIN_MB}
          max={RAM_MAX_MB}
          step={RAM_STEP_MB}
          disabled={ramMb === null}
          value={ramMb ?? defaults.defaultRamMb}
          onChange={(e) => setRamMb(Number(e.target.value))}
        />
        <label className="check-row">
          <input
            type="checkbox"
            data-testid="instance-settings-ram-default"
            checked={ramMb === null}
            onChange={(e) => setRamMb(e.target.checked ? null : defaults.defaultRamMb)}
          />
          Use launcher default
        </label>

        <label className="field-label" htmlFor="instance-settings-jvm">
          JVM Arguments
        </label>
        <textarea
          id="instance-settings-jvm"
          className="input mono"
          data-testid="instance-settings-jvm"
          rows={2}
          placeholder={defaults.defaultJvmArgs || "Launcher default"}
          value={jvmArgs}
          onChange={(e) => setJvmArgs(e.target.value)}
        />
        <p className="field-hint">Leave empty to use the launcher's arguments</p>

        <span className="field-label">Game Window</span>
        <div className="window-size">
          <input
            className="input"
            data-testid="instance-settings-width"
            type="number"
            min={1}
            placeholder="Width"
            aria-label="Window width"
            value={width}
            onChange={(e) => setWidth(e.target.value)}
          />
          <span className="window-size-times">×</span>
          <input
            className="input"
            data-testid="instance-settings-height"
            type="number"
            min={1}
            placeholder="Height"
            aria-label="Window height"
            value={height}
            onChange={(e) => setHeight(e.target.value)}
          />
        </div>

        {error && (
          <p className="dialog-error" role="alert" data-testid="instance-settings-error">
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
          data-testid="instance-settings-save"
          disabled={saving}
          onClick={() => void save()}
        >
          Save
        </button>
      </footer>
    </>
  );
}
