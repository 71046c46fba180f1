// A scripted stand-in for the native bridge, for tests.

import type { NativeBridge } from "./bridge";

export interface FakeBridge extends NativeBridge {
  calls: { name: string; args: unknown }[];
  emit(event: string, payload: unknown): void;
}

export function fakeBridge(handlers: Record<string, (args: unknown) => unknown> = {}): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown, event: string) => void>>();
  const calls: { name: string; args: unknown }[] = [];
  return {
    calls,
    invoke(name, args) {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`${name} is not allowed`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      return () => set!.delete(callback);
    },
    ready: () => Promise.resolve(null),
    emit(event, payload) {
      for (const callback of [...(listeners.get(event) ?? [])]) callback(payload, event);
    },
    endpoints: {} as NativeBridge["endpoints"],
    app: { name: "Emberwick Launcher", version: "1.2.2", identifier: "net.emberwick.launcher" },
  };
}
