import { useQuery } from "@tanstack/react-query";
import { Heart, Sparkles } from "lucide-react";
import { useEffect, useState } from "react";

import { useLauncher } from "../app/AppContext";
import { endpoint } from "../lib/endpoints";
import { preferredLoader } from "../lib/gameVersions";
import { openInBrowser } from "../lib/openInBrowser";
import { useReleaseVersions } from "../lib/useReleaseVersions";
import type { LoaderVersion } from "../native";
import { Modal } from "./Modal";
import { defaultInstanceName, loaderBadge, LOADERS, type Instance, type NewInstance } from "../stores/instances";

// Fabric and Quilt number their loader apart from the game ("Fabric
// Loader 0.16.9"); Forge and NeoForge builds read as versions of the loader.
function loaderVersionLabel(loader: string): string {
  const name = loaderBadge(loader).label;
  return loader === "fabric" || loader === "quilt" ? `${name} Loader` : `${name} Version`;
}

// Forge calls its stable builds "recommended"; the others call them stable.
function stableMark(loader: string): string {
  return loader === "forge" ? " (recommended)" : " (stable)";
}

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

interface Props {
  open: boolean;
  onClose: () => void;
  // Resolves once the native side has made the instance (and, for Fabric,
  // has begun adding Fabric API by itself); rejects with its message.
  onCreate: (fields: NewInstance) => Promise<Instance>;
}

export function NewInstanceDialog({ open, onClose, onCreate }: Props) {
  const { native } = useLauncher();
  const [name, setName] = useState("");
  const [version, setVersion] = useState("");
  const [loader, setLoader] = useState<string>("fabric");
  // The build the player picked; until then (and after the game version or
  // loader changes) the list's preferred build is the one used.
  const [picked, setPicked] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const modded = loader !== "vanilla";
  const releases = useReleaseVersions(open);
  const builds = useQuery({
    queryKey: ["loader-versions", loader, version],
    queryFn: () => native.invoke("get_loader_versions", { loader, gameVersion: version }),
    enabled: open && modded && version !== "",
    // The native side already names the service that failed and why; the
    // player sees that at once, and choosing the loader again asks again.
    retry: false,
  });
  const buildList = modded ? builds.data : undefined;
  const loaderVersion = buildList?.some((b) => b.version === picked) ? picked : preferredLoader(buildList ?? []);

  const choose = (nextVersion: string, nextLoader: string) => {
    setVersion(nextVersion);
    setLoader(nextLoader);
    setPicked("");
    if (nextVersion) setName(defaultInstanceName(nextVersion, nextLoader));
  };

  useEffect(() => {
    if (open && version === "" && releases.data && releases.data.length > 0) choose(releases.data[0].id, loader);
  }, [open, releases.data, version]);

  const close = () => {
    setError(null);
    onClose();
  };

  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      await onCreate({
        name,
        version,
        loader,
        ...(modded ? { loaderVersion } : {}),
      });
    } catch (failure) {
      setError(String(failure));
      return;
    } finally {
      setCreating(false);
    }
    setName("");
    setVersion("");
    setPicked("");
    close();
  };

  return (
    <Modal
      open={open}
      onClose={close}
      testId="new-instance-dialog"
      className="new-instance-panel"
      icon={<Sparkles size={18} className="accent" />}
      title="New Instance"
    >
      <div className="new-instance-body">
        <label className="field-label" htmlFor="new-instance-name">
          Instance Name
        </label>
        <input
          id="new-instance-name"
          className="input"
          data-testid="new-instance-name"
          placeholder="My Instance"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <label className="field-label" htmlFor="new-instance-version">
          Minecraft Version
        </label>
        <select
          id="new-instance-version"
          className="input"
          data-testid="new-instance-version"
          value={version}
          onChange={(e) => choose(e.target.value, loader)}
        >
          {version === "" && <option value="">{releases.isLoading ? "Loading versions..." : "No versions"}</option>}
          {releases.data?.map((v) => (
            <option key={v.id} value={v.id}>
              {v.id}
            </option>
          ))}
        </select>
        <span className="field-label">Mod Loader</span>
        <div className="loader-choice" role="radiogroup">
          {LOADERS.map(({ key, label }) => (
            <button
              key={key}
              type="button"
              role="radio"
              aria-checked={loader === key}
              className={`loader-option${loader === key ? " chosen" : ""}`}
              data-testid={`new-instance-loader-${key}`}
              onClick={() => choose(version, key)}
            >
              {label}
            </button>
          ))}
        </div>
        {loader === "forge" && (
          <button
            type="button"
            className="loader-support-link"
            data-testid="forge-support-link"
            onClick={() => openInBrowser(endpoint("forge_support_url"))}
          >
            <Heart size={11} />
            <span>Forge is made by volunteers — support them</span>
          </button>
        )}
        {modded && version !== "" && (
          <LoaderVersionField
            loader={loader}
            version={version}
            builds={buildList}
            failure={builds.isError ? messageOf(builds.error) : null}
            value={loaderVersion}
            onChange={setPicked}
          />
        )}
        {error && (
          <p className="dialog-error" role="alert" data-testid="new-instance-error">
            {error}
          </p>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" className="button-secondary" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          className="button-primary"
          data-testid="new-instance-create"
          disabled={!name || !version || (modded && !loaderVersion) || creating}
          onClick={() => void create()}
        >
          Create
        </button>
      </footer>
    </Modal>
  );
}

// The loader build to install: a list once the native side has answered
// (`builds` is undefined until then), a placeholder while it reads, or why
// there is nothing to choose from.
function LoaderVersionField({
  loader,
  version,
  builds,
  failure,
  value,
  onChange,
}: {
  loader: string;
  version: string;
  builds: LoaderVersion[] | undefined;
  failure: string | null;
  value: string;
  onChange: (value: string) => void;
}) {
  const label = loaderVersionLabel(loader);
  let field;
  if (failure !== null) {
    field = (
      <p className="dialog-error" role="alert" data-testid="new-instance-loader-error">
        {failure}
      </p>
    );
  } else if (!builds) {
    field = (
      <select id="new-instance-loader-version" className="input" data-testid="new-instance-loader-loading" disabled>
        <option>Loading versions...</option>
      </select>
    );
  } else if (builds.length === 0) {
    field = (
      <p className="loader-note" data-testid="new-instance-loader-none">
        No {loaderBadge(loader).label} build for Minecraft {version}
      </p>
    );
  } else {
    field = (
      <select
        id="new-instance-loader-version"
        className="input"
        data-testid="new-instance-loader-version"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      >
        {builds.map((b) => (
          <option key={b.version} value={b.version}>
            {b.version}
            {b.stable ? stableMark(loader) : ""}
          </option>
        ))}
      </select>
    );
  }
  return (
    <>
      <label className="field-label" htmlFor="new-instance-loader-version">
        {label}
      </label>
      {field}
    </>
  );
}
