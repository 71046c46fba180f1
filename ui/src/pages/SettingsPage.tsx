import { Check, Cpu, FolderOpen, Globe, RefreshCw, Save } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent } from "react";

import { PageHeader } from "../components/PageHeader";
import { SettingToggle } from "../components/SettingToggle";
import { useLauncher } from "../app/AppContext";
import { UpdateCard } from "../components/UpdateCard";
import {
  formatMemory,
  RAM_MAX_MB,
  RAM_MIN_MB,
  RAM_STEP_MB,
  saveSettings,
  settingsForEditing,
  type LauncherSettings,
} from "../lib/settings";
import { app, invoke } from "../native";

const SAVED_MARK_MS = 2000;
const FALLBACK_VERSION = "1.2.2";

type SwitchKey = { [K in keyof LauncherSettings]: LauncherSettings[K] extends boolean ? K : never }[keyof LauncherSettings];

const TOGGLES: { key: SwitchKey; label: string; description: string }[] = [
  { key: "closeOnLaunch", label: "Close launcher on game start", description: "Hide the launcher when Minecraft launches" },
  { key: "showConsoleOnLaunch", label: "Show console on launch", description: "Open game log automatically" },
  { key: "checkUpdatesOnStart", label: "Check for updates", description: "Auto-check for updates on startup" },
  { key: "discordRpc", label: "Discord Rich Presence", description: "Show what you're playing" },
];

// Some web views give a chosen file's full path; the others only its name.
function chosenPath(file: File): string {
  const path = (file as File & { path?: unknown }).path;
  return typeof path === "string" && path !== "" ? path : file.name;
}

export function SettingsPage() {
  // The page edits its own copy; nothing is stored until Save.
  const { updates } = useLauncher();
  const [settings, setSettings] = useState<LauncherSettings>(() => settingsForEditing());
  const [saved, setSaved] = useState(false);
  const [version, setVersion] = useState(FALLBACK_VERSION);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const javaChooser = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  const edit = <K extends keyof LauncherSettings>(key: K, value: LauncherSettings[K]) => {
    setSettings((current) => ({ ...current, [key]: value }));
    setSaved(false);
  };

  const save = () => {
    saveSettings(settings);
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    invoke("set_discord_rpc", { enabled: settings.discordRpc }).catch(() => {});
  };

  const onJavaChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (file) edit("defaultJavaPath", chosenPath(file));
    // Choosing the same file again must still report a change.
    event.target.value = "";
  };

  return (
    <div className="page settings-page" data-testid="page-settings">
      <PageHeader
        title="Settings"
        subtitle="Configure the launcher"
        actions={
          <button
            type="button"
            className={`button-primary pulse-glow${saved ? " saved" : ""}`}
            data-testid="settings-save"
            onClick={save}
          >
            {saved ? <Check size={14} /> : <Save size={14} />}
            {saved ? "Saved" : "Save"}
          </button>
        }
      />

      <section className="settings-section">
        <h2 className="section-title">
          <Cpu size={14} /> Java &amp; Performance
        </h2>
        <div className="card">
          <label className="field-label" htmlFor="java-path">
            Java Path
          </label>
          <div className="field-row">
            <input
              id="java-path"
              className="input"
              data-testid="settings-java-path"
              type="text"
              placeholder="Auto-detect (recommended)"
              value={settings.defaultJavaPath}
              onChange={(e) => edit("defaultJavaPath", e.target.value)}
            />
            <button
              type="button"
              className="icon-button"
              aria-label="Choose Java executable"
              onClick={() => javaChooser.current?.click()}
            >
              <FolderOpen size={15} />
            </button>
            <input
              ref={javaChooser}
              type="file"
              hidden
              data-testid="settings-java-chooser"
              onChange={onJavaChosen}
            />
          </div>
          <p className="field-hint">Leave empty to auto-detect</p>

          <label className="field-label" htmlFor="memory">
            Memory: <span className="accent" data-testid="settings-memory">{formatMemory(settings.defaultRamMb)}</span>
          </label>
          <input
            id="memory"
            className="slider"
            data-testid="settings-memory-slider"
            type="range"
            min={RAM_MIN_MB}
            max={RAM_MAX_MB}
            step={RAM_STEP_MB}
            value={settings.defaultRamMb}
            onChange={(e) => edit("defaultRamMb", Number(e.target.value))}
          />
          <div className="slider-ends">
            <span>1 GB</span>
            <span>16 GB</span>
          </div>

          <label className="field-label" htmlFor="jvm-args">
            JVM Arguments
          </label>
          <textarea
            id="jvm-args"
            className="input mono"
            data-testid="settings-jvm-args"
            rows={2}
            value={settings.defaultJvmArgs}
            onChange={(e) => edit("defaultJvmArgs", e.target.value)}
          />
        </div>
      </section>

      <section className="settings-section">
        <h2 className="section-title">
          <Globe size={14} /> Launcher Behavior
        </h2>
        <div className="card toggles">
          {TOGGLES.map(({ key, label, description }) => (
            <SettingToggle
              key={key}
              label={label}
              description={description}
              testId={`toggle-${key}`}
              checked={settings[key]}
              onChange={(on) => edit(key, on)}
            />
          ))}
        </div>
      </section>

      <section className="settings-section">
        <h2 className="section-title">
          <RefreshCw size={14} /> Updates
        </h2>
        <UpdateCard updates={updates} runningVersion={version} />
      </section>

      <div className="card about-card" data-testid="about-card">
        <div className="about-title">
          Emberwick Launcher <span className="accent">v{version}</span>
        </div>
        <div className="about-credits">Made for players who like their game ready in one click.</div>
        <div className="about-note">Not affiliated with Mojang Studios or Microsoft.</div>
      </div>
    </div>
  );
}
