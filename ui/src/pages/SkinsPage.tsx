import { Check, Search, Shirt, TriangleAlert, Upload } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";

import { useLauncher } from "../app/AppContext";
import { PageHeader } from "../components/PageHeader";
import { endpoint } from "../lib/endpoints";
import {
  FALLBACK_PLAYER,
  SKIN_PRESETS,
  bodyImage,
  isPng,
  lookUpSkin,
  templateSkin,
  type FoundSkin,
  type SkinModel,
} from "../lib/skins";
import { useObservable } from "../stores/observable";

const SUCCESS_SHOWN_MS = 2500;
const NO_ACCOUNT = "No account logged in.";

type UploadState = "idle" | "uploading" | "success" | "error";
type LookupState = "idle" | "loading" | "found" | "error";

// The skin last sent by address, so that Apply can tell whether the skin on
// show is already the account's.
interface SentSkin {
  url: string;
  model: SkinModel;
  ok: boolean;
}

const message = (error: unknown) => (typeof error === "string" ? error : String(error));

// A picture that falls back to the default player's body when it cannot be
// loaded.
function BodyPicture({ src, height, className, testId }: { src: string; height: number; className?: string; testId?: string }) {
  const fallback = bodyImage(endpoint("player_bodies"), FALLBACK_PLAYER, height === 180 ? 160 : height);
  return (
    <img
      className={`pixelated ${className ?? ""}`}
      data-testid={testId}
      src={src}
      alt=""
      style={{ height }}
      onError={(e) => {
        if (e.currentTarget.src !== fallback) e.currentTarget.src = fallback;
      }}
    />
  );
}

export function SkinsPage() {
  const { accounts, native } = useLauncher();
  const { active } = useObservable(accounts);
  const bodies = endpoint("player_bodies");
  const [model, setModel] = useState<SkinModel>("classic");
  const [upload, setUpload] = useState<UploadState>("idle");
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [playerName, setPlayerName] = useState("");
  const [lookup, setLookup] = useState<LookupState>("idle");
  const [found, setFound] = useState<FoundSkin | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const sent = useRef<SentSkin | null>(null);
  const backToIdle = useRef<ReturnType<typeof setTimeout>>(undefined);
  const objectUrl = useRef<string | null>(null);

  useEffect(
    () => () => {
      clearTimeout(backToIdle.current);
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    },
    [],
  );

  const showPreview = (address: string | null, fromFile = false) => {
    if (objectUrl.current && objectUrl.current !== address) URL.revokeObjectURL(objectUrl.current);
    objectUrl.current = fromFile ? address : null;
    setPreview(address);
  };

  const finish = async (send: () => Promise<unknown>) => {
    setUpload("uploading");
    setError(null);
    clearTimeout(backToIdle.current);
    try {
      await send();
      setUpload("success");
      backToIdle.current = setTimeout(() => setUpload("idle"), SUCCESS_SHOWN_MS);
      return true;
    } catch (failure) {
      setUpload("error");
      setError(message(failure));
      return false;
    }
  };

  const choose = (chosen: File | undefined) => {
    if (!chosen) return;
    if (!isPng(chosen)) {
      setError("Skin must be a PNG file.");
      return;
    }
    setFile(chosen);
    setError(null);
    showPreview(URL.createObjectURL(chosen), true);
  };

  const sendByAddress = async (url: string, nextModel: SkinModel, picture: string) => {
    if (!active) {
      setError(NO_ACCOUNT);
      return;
    }
    // The file chosen before is no longer what the preview shows, so Apply
    // must not send it.
    setFile(null);
    showPreview(picture);
    setModel(nextModel);
    const attempt: SentSkin = { url, model: nextModel, ok: false };
    sent.current = attempt;
    attempt.ok = await finish(() => native.invoke("upload_skin_url", { accessToken: active.accessToken, url, model: nextModel }));
  };

  const apply = async () => {
    if (!active) {
      setError(NO_ACCOUNT);
      return;
    }
    if (!file && !preview) {
      setError("Choose a skin first.");
      return;
    }
    if (file) {
      await finish(async () => {
        const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
        return native.invoke("upload_skin", { accessToken: active.accessToken, skinData: bytes, model });
      });
      return;
    }
    // A preset or copied skin is on show. It is the account's already when
    // it was sent with this model and the upload went through; otherwise it
    // is sent again, so "Skin Applied!" is never shown for a skin that is
    // not.
    const last = sent.current;
    if (last && last.ok && last.model === model) {
      await finish(async () => null);
    } else if (last) {
      await sendByAddress(last.url, model, preview!);
    }
  };

  const look = async () => {
    const name = playerName.trim();
    if (!name) return;
    setLookup("loading");
    setFound(null);
    setError(null);
    try {
      setFound(await lookUpSkin(endpoint("profile_lookup"), bodies, name));
      setLookup("found");
    } catch (failure) {
      setLookup("error");
      setError(String(failure));
    }
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    choose(e.dataTransfer.files[0]);
  };

  const uploading = upload === "uploading";
  const name = active?.username ?? FALLBACK_PLAYER;

  return (
    <div className="page skins-page" data-testid="page-skins">
      <PageHeader
        title="Skin Changer"
        icon={<Shirt size={18} className="page-title-icon" />}
        subtitle="Upload a custom skin or pick a preset · Changes apply to your Minecraft account"
      />
      <div className="skins-columns">
        <div className="skins-left">
          <div className={`skin-preview${uploading ? " uploading" : ""}`} data-testid="skin-preview" data-state={upload}>
            <BodyPicture key={preview ?? name} src={preview ?? bodyImage(bodies, name, 160)} height={180} testId="skin-preview-image" />
            {upload === "success" && (
              <span className="skin-success-badge" data-testid="skin-success-badge">
                <Check size={14} />
              </span>
            )}
          </div>
          <span className="skin-player-name">{name}</span>
          <div className="tabs" role="radiogroup">
            {(["classic", "slim"] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={model === m}
                className={`tab${model === m ? " active" : ""}`}
                data-testid={`skin-model-${m}`}
                onClick={() => setModel(m)}
              >
                {m === "classic" ? "Classic" : "Slim"}
              </button>
            ))}
          </div>
        </div>

        <div className="skins-right">
          <div
            className={`drop-zone${dragOver ? " over" : ""}`}
            data-testid="skin-drop-zone"
            role="button"
            tabIndex={0}
            onClick={() => chooser.current?.click()}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") chooser.current?.click();
            }}
            onDragOver={(e) => {
              e.preventDefault();
              setDragOver(true);
            }}
            onDragLeave={() => setDragOver(false)}
            onDrop={onDrop}
          >
            <Upload size={22} className="drop-zone-icon" />
            <span className="drop-zone-title">Drop your skin PNG here</span>
            <span className="drop-zone-hint">64×64 or 128×128 px · PNG only</span>
            <input
              ref={chooser}
              type="file"
              accept=".png"
              hidden
              data-testid="skin-file-input"
              onChange={(e) => {
                choose(e.target.files?.[0]);
                e.target.value = "";
              }}
            />
          </div>

          <button
            type="button"
            className={`state-button apply-skin ${upload}`}
            data-testid="skin-apply"
            disabled={uploading}
            onClick={() => void apply()}
          >
            {uploading ? (
              <>
                <span className="spinner small" /> Uploading...
              </>
            ) : upload === "success" ? (
              <>
                <Check size={14} /> Skin Applied!
              </>
            ) : (
              <>
                <Upload size={14} /> Apply Skin
              </>
            )}
          </button>

          {error && (
            <div className="skin-error" role="alert" data-testid="skin-error">
              <TriangleAlert size={15} />
              <span>{error}</span>
            </div>
          )}
          {!active && (
            <p className="catalogue-note" data-testid="skin-sign-in-note">
              Sign in to apply skins to your account
            </p>
          )}

          <section className="skin-section">
            <h2 className="section-heading">Copy from Player</h2>
            <div className="field-row">
              <input
                className="input"
                data-testid="skin-player-input"
                placeholder="Enter player username…"
                value={playerName}
                onChange={(e) => setPlayerName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && lookup !== "loading") void look();
                }}
              />
              <button
                type="button"
                className="button-secondary look-up"
                data-testid="skin-look-up"
                disabled={lookup === "loading" || playerName.trim() === ""}
                onClick={() => void look()}
              >
                {lookup === "loading" ? <span className="spinner small" /> : <Search size={13} />} Look up
              </button>
            </div>
            {lookup === "found" && found && (
              <div className="found-skin card" data-testid="skin-found">
                <BodyPicture src={found.previewUrl} height={48} />
                <div className="found-skin-text">
                  <span className="found-skin-name">{playerName.trim()}</span>
                  <span className="found-skin-model">{found.model} model</span>
                </div>
                <button
                  type="button"
                  className="button-primary"
                  data-testid="skin-use-found"
                  disabled={uploading}
                  onClick={() => void sendByAddress(found.skinUrl, found.model, found.previewUrl)}
                >
                  {uploading ? "Applying…" : "Use This Skin"}
                </button>
              </div>
            )}
          </section>

          <section className="skin-section">
            <h2 className="section-heading">Preset Skins</h2>
            <div className="preset-grid">
              {SKIN_PRESETS.map((preset) => (
                <button
                  key={preset.name}
                  type="button"
                  className="preset"
                  data-testid="skin-preset"
                  data-name={preset.name}
                  disabled={uploading}
                  onClick={() =>
                    void sendByAddress(
                      templateSkin(endpoint("skin_templates"), preset.name),
                      preset.model,
                      bodyImage(bodies, preset.name, 120),
                    )
                  }
                >
                  <BodyPicture src={bodyImage(bodies, preset.name, 120)} height={56} />
                  <span>{preset.name}</span>
                </button>
              ))}
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
