import { Check, Cpu, FolderOpen, Globe, RefreshCw, Save } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent } from "react";

import { PageHeader } from "../components/PageHeader";
import { SettingToggle } from "../components/SettingToggle";
import { useLauncher } from "../app/AppContext";
import { UpdateCard } from "../components/UpdateCard";
import {
  chosenPath,
  formatMemory,
  javaLabel,
  RAM_MAX_MB,
  RAM_MIN_MB,
  RAM_STEP_MB,
  type LauncherSettings,
} from "../lib/settings";
import { useJavaInstallations } from "../lib/useJavaInstallations";
import { app, invoke } from "../native";
import { useObservable } from "../stores/observable";

const SAVED_MARK_MS = 2000;
const FALLBACK_VERSION = "1.2.2";

type SwitchKey = { [K in keyof LauncherSettings]: LauncherSettings[K] extends boolean ? K : never }[keyof LauncherSettings];

const TOGGLES: { key: SwitchKey; label: string; description: string }[] = [
  { key: "closeOnLaunch", label: "Close launcher on game start", description: "Hide the launcher when Minecraft launches" },
  { key: "showConsoleOnLaunch", label: "Show console on launch", description: "Open game log automatically" },
  { key: "checkUpdatesOnStart", label: "Check for updates", description: "Auto-check for updates on startup" },
  { key: "discordRpc", label: "Discord Rich Presence", description: "Show what you're playing" },
];

export function SettingsPage() {
  const { updates, settings: store } = useLauncher();
  const current = useObservable(store).settings;
  // The page shows the native side's settings, following their changes,
  // until the player edits; from then on it shows its own copy, and nothing
  // is saved until Save.
  const [draft, setDraft] = useState<LauncherSettings | null>(null);
  const settings = draft ?? current;
  const javas = useJavaInstallations();
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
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
    setDraft({ ...settings, [key]: value });
    setSaved(false);
    setError(null);
  };

  const save = async () => {
    const sent = settings;
    try {
      await store.save(sent);
    } catch (failure) {
      setError(String(failure));
      return;
    }
    // Edits made while the save was under way stay on screen.
    setDraft((now) => (now === sent ? null : now));
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    invoke("set_discord_rpc", { enabled: sent.discordRpc }).catch(() => {});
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
            onClick={() => void save()}
          >
            {saved ? <Check size={14} /> : <Save size={14} />}
            {saved ? "Saved" : "Save"}
          </button>
        }
      />

      {error && (
        <div className="launch-failure" role="alert" data-testid="settings-error">
          <span className="launch-failure-text">
            <span className="launch-failure-title">The settings could not be saved</span>
            <span className="launch-failure-message">{error}</span>
          </span>
        </div>
      )}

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
            {javas.length > 0 && (
              <select
                className="input java-found"
                data-testid="settings-java-found"
                aria-label="Java found on this computer"
                value={javas.some((java) => java.path === settings.defaultJavaPath) ? settings.defaultJavaPath : ""}
                onChange={(e) => e.target.value && edit("defaultJavaPath", e.target.value)}
              >
                <option value="">Found on this computer…</option>
                {javas.map((java) => (
                  <option key={java.path} value={java.path}>
                    {javaLabel(java)}
                  </option>
                ))}
              </select>
            )}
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
