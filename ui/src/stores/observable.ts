import { useSyncExternalStore } from "react";

// A value that changes over time and tells its subscribers when it does.
// The stores and controllers of the interface are plain classes built on
// this, so their logic runs in tests without rendering anything.
export class Observable<T> {
  private listeners = new Set<() => void>();

  constructor(private value: T) {}

  get(): T {
    return this.value;
  }

  protected set(next: T): void {
    if (Object.is(next, this.value)) return;
    this.value = next;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

// The current value of an observable, re-rendering when it changes.
export function useObservable<T>(source: Observable<T>): T {
  return useSyncExternalStore(source.subscribe, () => source.get());
}
