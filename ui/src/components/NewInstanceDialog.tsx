import { useQuery } from "@tanstack/react-query";
import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";

import { fetchFabricLoaders, preferredLoader } from "../lib/gameVersions";
import { useReleaseVersions } from "../lib/useReleaseVersions";
import { endpoint } from "../lib/endpoints";
import { Modal } from "./Modal";
import { defaultInstanceName, type Instance, type NewInstance } from "../stores/instances";

const LOADERS = ["vanilla", "fabric", "forge", "quilt"] as const;

const capitalised = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

interface Props {
  open: boolean;
  onClose: () => void;
  // Resolves once the native side has made the instance (and, for Fabric,
  // has begun adding Fabric API by itself); rejects with its message.
  onCreate: (fields: NewInstance) => Promise<Instance>;
}

export function NewInstanceDialog({ open, onClose, onCreate }: Props) {
  const [name, setName] = useState("");
  const [version, setVersion] = useState("");
  const [loader, setLoader] = useState<string>("fabric");
  const [loaderVersion, setLoaderVersion] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const releases = useReleaseVersions(open);
  const loaders = useQuery({
    queryKey: ["fabric-loaders", version],
    queryFn: () => fetchFabricLoaders(endpoint("fabric_meta"), version),
    enabled: open && loader === "fabric" && version !== "",
  });

  const choose = (nextVersion: string, nextLoader: string) => {
    setVersion(nextVersion);
    setLoader(nextLoader);
    if (nextVersion) setName(defaultInstanceName(nextVersion, nextLoader));
  };

  useEffect(() => {
    if (open && version === "" && releases.data && releases.data.length > 0) choose(releases.data[0].id, loader);
  }, [open, releases.data, version]);

  useEffect(() => {
    if (loaders.data) setLoaderVersion(preferredLoader(loaders.data));
  }, [loaders.data]);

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
        ...(loader !== "vanilla" ? { loaderVersion } : {}),
      });
    } catch (failure) {
      setError(String(failure));
      return;
    } finally {
      setCreating(false);
    }
    setName("");
    setVersion("");
    setLoaderVersion("");
    close();
  };

  const showLoaders = loader === "fabric" && (loaders.data?.length ?? 0) > 0;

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
          {LOADERS.map((id) => (
            <button
              key={id}
              type="button"
              role="radio"
              aria-checked={loader === id}
              className={`loader-option${loader === id ? " chosen" : ""}`}
              data-testid={`new-instance-loader-${id}`}
              onClick={() => choose(version, id)}
            >
              {capitalised(id)}
            </button>
          ))}
        </div>
        {(loader === "forge" || loader === "quilt") && (
          <p className="loader-note" data-testid="new-instance-note">
            {capitalised(loader)} support coming soon. Use Fabric for now.
          </p>
        )}
        {showLoaders && (
          <>
            <label className="field-label" htmlFor="new-instance-fabric">
              Fabric Loader
            </label>
            <select
              id="new-instance-fabric"
              className="input"
              data-testid="new-instance-fabric"
              value={loaderVersion}
              onChange={(e) => setLoaderVersion(e.target.value)}
            >
              {loaders.data!.map((l) => (
                <option key={l.version} value={l.version}>
                  {l.version}
                  {l.stable ? " (stable)" : ""}
                </option>
              ))}
            </select>
          </>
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
          disabled={!name || !version || creating}
          onClick={() => void create()}
        >
          Create
        </button>
      </footer>
    </Modal>
  );
}
