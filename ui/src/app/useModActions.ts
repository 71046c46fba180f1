import { useState } from "react";

import { invoke } from "../native";
import type { InstanceMod } from "../stores/instances";
import { useLauncher } from "./AppContext";

// Switching a mod's file on or off and removing it, as every mod list does:
// the record changes only after the file did, and a failure is left in the
// developer console.
export function useModActions(instanceId: string, mod: InstanceMod) {
  const { instances } = useLauncher();
  const [busy, setBusy] = useState(false);
  const toggle = async () => {
    setBusy(true);
    try {
      await invoke("toggle_mod_file", { instanceId, fileName: mod.fileName, enable: !mod.enabled });
      await instances.toggleMod(instanceId, mod.id);
    } catch (error) {
      console.error("Toggle failed:", error);
    } finally {
      setBusy(false);
    }
  };
  const remove = () =>
    invoke("delete_mod_file", { instanceId, fileName: mod.fileName })
      .then(() => instances.removeMod(instanceId, mod.id))
      .catch((error) => console.error("Delete failed:", error));
  return { busy, toggle, remove };
}
