// The player's game instances as the native side keeps them. Every change
// is a native command whose answer is the changed record; the whole list is
// read again whenever the native side announces that instances changed
// (this page's commands, Fabric API landing after a create, play time booked
// when a game ends, or another process). Which instance is selected is the
// page's own business.

import type { DeleteResult, InstanceMod, PackReference, InstanceRecord, InstanceSettings, Native } from "../native";
import { Observable } from "./observable";

export type { InstanceMod, PackReference, InstanceSettings } from "../native";
export type Instance = InstanceRecord;

export interface InstancesState {
  instances: Instance[];
  selectedId: string | null;
}

export interface NewInstance {
  name: string;
  version: string;
  loader: string;
  loaderVersion?: string;
  // Given by the modpack install, which fills the folder first.
  id?: string;
  pack?: PackReference;
  // A modpack's mods, recorded with the instance.
  mods?: InstanceMod[];
}

export class InstanceStore extends Observable<InstancesState> {
  private reading: Promise<void> | null = null;
  private readAgain = false;
  // Counts the records this page applied from command answers; a list read
  // that started before one of them may lack it.
  private applied = 0;

  constructor(
    private readonly native: Pick<Native, "invoke" | "listen">,
    private readonly log: (prefix: string, error: unknown) => void = (prefix, error) => console.error(prefix, error),
  ) {
    super({ instances: [], selectedId: null });
  }

  // Reads the list; the first instance is selected unless one already is.
  load(): Promise<void> {
    return this.refresh();
  }

  // Follows the native side's announcements; returns the function that
  // stops following.
  attach(): () => void {
    return this.native.listen("library-changed", ({ part }) => {
      if (part === "instances") void this.refresh();
    });
  }

  // Reads the list again. Reads never overlap: one asked for while another
  // runs is made once that one has ended, so an older answer can never be
  // shown over a newer one.
  refresh(): Promise<void> {
    if (this.reading) {
      this.readAgain = true;
      return this.reading;
    }
    this.reading = (async () => {
      do {
        this.readAgain = false;
        await this.readList();
      } while (this.readAgain);
    })().finally(() => {
      this.reading = null;
    });
    return this.reading;
  }

  private async readList(): Promise<void> {
    const appliedBefore = this.applied;
    let instances: Instance[];
    try {
      instances = await this.native.invoke("list_instances");
    } catch (error) {
      this.log("Could not read the instances:", error);
      return;
    }
    // A record answered meanwhile is newer than this list; the list is read
    // once more instead (the change's own announcement asks for that too).
    if (this.applied !== appliedBefore) {
      this.readAgain = true;
      return;
    }
    this.show(instances, this.get().selectedId);
  }

  selectedInstance(): Instance | null {
    const { instances, selectedId } = this.get();
    return instances.find((i) => i.id === selectedId) ?? null;
  }

  find(id: string): Instance | null {
    return this.get().instances.find((i) => i.id === id) ?? null;
  }

  setSelectedId(id: string | null): void {
    this.set({ ...this.get(), selectedId: id });
  }

  // Creates the instance natively and selects it. For a Fabric instance the
  // native side adds Fabric API by itself and announces it when it lands.
  async createInstance(fields: NewInstance): Promise<Instance> {
    const record = await this.native.invoke("create_instance", {
      name: fields.name,
      version: fields.version,
      loader: fields.loader,
      ...(fields.loaderVersion !== undefined ? { loaderVersion: fields.loaderVersion } : {}),
      ...(fields.id !== undefined ? { id: fields.id } : {}),
      ...(fields.pack !== undefined ? { pack: fields.pack } : {}),
      ...(fields.mods !== undefined ? { mods: fields.mods } : {}),
    });
    this.apply(record, record.id);
    return record;
  }

  // Resolves with the native answer, whose message says where the folder
  // went when it could not go to the trash.
  async deleteInstance(id: string): Promise<DeleteResult> {
    const result = await this.native.invoke("delete_instance", { instanceId: id });
    this.applied++;
    this.show(
      this.get().instances.filter((i) => i.id !== id),
      this.get().selectedId,
    );
    return result;
  }

  async addMod(instanceId: string, mod: InstanceMod): Promise<void> {
    this.apply(await this.native.invoke("add_instance_mod", { instanceId, mod }));
  }

  async removeMod(instanceId: string, modId: string): Promise<void> {
    this.apply(await this.native.invoke("remove_instance_mod", { instanceId, modId }));
  }

  // Flips the mod's recorded state; a mod the list does not show is left
  // alone.
  async toggleMod(instanceId: string, modId: string): Promise<void> {
    const mod = this.find(instanceId)?.mods.find((m) => m.id === modId);
    if (!mod) return;
    this.apply(await this.native.invoke("set_instance_mod_enabled", { instanceId, modId, enabled: !mod.enabled }));
  }

  async renameInstance(instanceId: string, name: string): Promise<void> {
    this.apply(await this.native.invoke("update_instance", { instanceId, name }));
  }

  // Sets the given keys of the instance's own settings; null hands a key
  // back to the launcher's setting.
  async updateSettings(instanceId: string, settings: Partial<InstanceSettings>): Promise<Instance> {
    const record = await this.native.invoke("update_instance", { instanceId, settings });
    this.apply(record);
    return record;
  }

  // Puts an answered record in the list, in place or at the end.
  private apply(record: Instance, selectedId: string | null = this.get().selectedId): void {
    this.applied++;
    const { instances } = this.get();
    const known = instances.some((i) => i.id === record.id);
    this.show(known ? instances.map((i) => (i.id === record.id ? record : i)) : [...instances, record], selectedId);
  }

  // A selection that is gone (deleted here or elsewhere, or none yet)
  // passes to the first instance.
  private show(instances: Instance[], selectedId: string | null): void {
    const selected = selectedId !== null && instances.some((i) => i.id === selectedId) ? selectedId : (instances[0]?.id ?? null);
    this.set({ instances, selectedId: selected });
  }
}

// The loaders an instance can run with, in the order the New Instance
// dialog offers them: the key records carry, the name players read and the
// colour the loader is shown in.
export const LOADERS = [
  { key: "vanilla", label: "Vanilla", colour: "#27ae60" },
  { key: "fabric", label: "Fabric", colour: "#e67e22" },
  { key: "quilt", label: "Quilt", colour: "#9b59b6" },
  { key: "forge", label: "Forge", colour: "#3498db" },
  { key: "neoforge", label: "NeoForge", colour: "#e67e22" },
] as const;

// The label and colour of an instance's loader; a loader this page does not
// know is shown as the plain game.
export function loaderBadge(loader: string): { label: string; colour: string } {
  const { label, colour } = LOADERS.find((l) => l.key === loader) ?? LOADERS[0];
  return { label, colour };
}

// The name the New Instance dialog proposes: "Minecraft 1.21.4 fabric",
// or "Minecraft 1.21.4" for a vanilla one.
export function defaultInstanceName(version: string, loader: string): string {
  return loader === "vanilla" ? `Minecraft ${version}` : `Minecraft ${version} ${loader}`;
}
