// The one place that touches the page API the native side injects at
// document start. Everything else goes through ./index.ts.

import type { AppIdentity, Endpoints } from "./types";

export interface NativeBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (payload: unknown, event: string) => void): () => void;
  ready(): Promise<null>;
  endpoints: Endpoints;
  app: AppIdentity;
}

declare global {
  interface Window {
    __EMBERWICK__?: NativeBridge;
  }
}

let override: NativeBridge | null = null;

// Tests hand in their own bridge; null goes back to the injected one.
export function setBridge(bridge: NativeBridge | null): void {
  override = bridge;
}

export function bridge(): NativeBridge {
  const found = override ?? (typeof window !== "undefined" ? window.__EMBERWICK__ : undefined);
  if (!found) throw new Error("The launcher's native bridge is not available");
  return found;
}
