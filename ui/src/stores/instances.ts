// The player's game instances, kept whole in page storage after every
// change. This list is the only record of which instances exist: the native
// side knows an instance only as its folder.

import { Observable } from "./observable";

export const INSTANCES_KEY = "varnock_instances";

export interface InstanceMod {
  id: string;
  name: string;
  version: string;
  fileName: string;
  source: "modrinth";
  sourceId?: string;
  enabled: boolean;
  iconUrl?: string;
}

export interface Instance {
  id: string;
  name: string;
  version: string;
  loader: string;
  loaderVersion?: string;
  mods: InstanceMod[];
  lastPlayed?: number;
  totalPlaytime?: number;
}

export interface InstancesState {
  instances: Instance[];
  selectedId: string | null;
}

export interface NewInstance {
  name: string;
  version: string;
  loader: string;
  loaderVersion?: string;
  id?: string;
}

export class InstanceStore extends Observable<InstancesState> {
  constructor(
    private readonly storage: Storage = localStorage,
    private readonly newId: () => string = () => crypto.randomUUID(),
    private readonly now: () => number = Date.now,
  ) {
    super({ instances: [], selectedId: null });
  }

  // Reads the stored list and selects its first entry. A list that cannot
  // be read is removed and the library starts empty.
  load(): void {
    const text = this.storage.getItem(INSTANCES_KEY);
    if (text === null) return;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    if (!Array.isArray(value)) {
      this.storage.removeItem(INSTANCES_KEY);
      return;
    }
    const instances = (value as Instance[])
      .filter((i) => typeof i === "object" && i !== null && typeof i.id === "string")
      .map((i) => ({ ...i, mods: Array.isArray(i.mods) ? i.mods : [] }));
    this.set({ instances, selectedId: instances[0]?.id ?? null });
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

  createInstance(fields: NewInstance): Instance {
    const instance: Instance = {
      id: fields.id ?? this.newId(),
      name: fields.name,
      version: fields.version,
      loader: fields.loader,
      ...(fields.loaderVersion !== undefined ? { loaderVersion: fields.loaderVersion } : {}),
      mods: [],
    };
    this.store([...this.get().instances, instance], instance.id);
    return instance;
  }

  deleteInstance(id: string): void {
    const instances = this.get().instances.filter((i) => i.id !== id);
    const selectedId = this.get().selectedId === id ? (instances[0]?.id ?? null) : this.get().selectedId;
    this.store(instances, selectedId);
  }

  addMod(instanceId: string, mod: InstanceMod): void {
    this.update(instanceId, (i) => ({ ...i, mods: [...i.mods.filter((m) => m.id !== mod.id), mod] }));
  }

  removeMod(instanceId: string, modId: string): void {
    this.update(instanceId, (i) => ({ ...i, mods: i.mods.filter((m) => m.id !== modId) }));
  }

  toggleMod(instanceId: string, modId: string): void {
    this.update(instanceId, (i) => ({
      ...i,
      mods: i.mods.map((m) => (m.id === modId ? { ...m, enabled: !m.enabled } : m)),
    }));
  }

  renameInstance(instanceId: string, name: string): void {
    this.update(instanceId, (i) => ({ ...i, name }));
  }

  recordLaunch(instanceId: string): void {
    this.update(instanceId, (i) => ({ ...i, lastPlayed: this.now() }));
  }

  addPlaytime(instanceId: string, seconds: number): void {
    this.update(instanceId, (i) => ({ ...i, totalPlaytime: (i.totalPlaytime ?? 0) + seconds }));
  }

  private update(instanceId: string, change: (instance: Instance) => Instance): void {
    if (!this.find(instanceId)) return;
    this.store(
      this.get().instances.map((i) => (i.id === instanceId ? change(i) : i)),
      this.get().selectedId,
    );
  }

  private store(instances: Instance[], selectedId: string | null): void {
    this.storage.setItem(INSTANCES_KEY, JSON.stringify(instances));
    this.set({ instances, selectedId });
  }
}

// The label and colour of an instance's loader.
export function loaderBadge(loader: string): { label: string; colour: string } {
  switch (loader) {
    case "fabric":
      return { label: "Fabric", colour: "#e67e22" };
    case "forge":
      return { label: "Forge", colour: "#3498db" };
    case "quilt":
      return { label: "Quilt", colour: "#9b59b6" };
    default:
      return { label: "Vanilla", colour: "#27ae60" };
  }
}

// The name the New Instance dialog proposes: "Minecraft 1.21.4 fabric",
// or "Minecraft 1.21.4" for a vanilla one.
export function defaultInstanceName(version: string, loader: string): string {
  return loader === "vanilla" ? `Minecraft ${version}` : `Minecraft ${version} ${loader}`;
}
