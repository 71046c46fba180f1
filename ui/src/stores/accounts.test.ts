import { beforeEach, describe, expect, it } from "vitest";

import { ACCOUNTS_KEY, ACTIVE_ACCOUNT_KEY, AccountStore, type Account } from "./accounts";

const NOW = 1_700_000_000_000;
const FUTURE = NOW + 3_600_000;

// A native side whose credential store is a map; `fail` makes a command
// reject with the given text.
function nativeWith(options: { tokens?: Record<string, [string, string]>; fail?: Record<string, string>; refresh?: unknown } = {}) {
  const keyring = new Map(Object.entries(options.tokens ?? {}));
  const calls: { name: string; args: any }[] = [];
  return {
    keyring,
    calls,
    invoke(name: string, args: any = {}): Promise<unknown> {
      calls.push({ name, args });
      if (options.fail?.[name]) return Promise.reject(options.fail[name]);
      switch (name) {
        case "save_account_tokens":
          keyring.set(args.uuid, [args.accessToken, args.refreshToken]);
          return Promise.resolve(null);
        case "load_account_tokens": {
          const t = keyring.get(args.uuid);
          return Promise.resolve(t ? { access_token: t[0], refresh_token: t[1] } : null);
        }
        case "delete_account_tokens":
          keyring.delete(args.uuid);
          return Promise.resolve(null);
        case "refresh_login":
          return options.refresh instanceof Error ? Promise.reject(options.refresh.message) : Promise.resolve(options.refresh);
      }
      return Promise.reject(`${name} is not allowed`);
    },
  };
}

function account(uuid: string, extra: Partial<Account> = {}): Account {
  return { uuid, username: `name-${uuid}`, accessToken: `at-${uuid}`, refreshToken: `rt-${uuid}`, type: "microsoft", expiresAt: FUTURE, ...extra };
}

const stored = () => JSON.parse(localStorage.getItem(ACCOUNTS_KEY) ?? "null");

beforeEach(() => localStorage.clear());

describe("AccountStore", () => {
  it("keeps tokens out of page storage and in the credential store", async () => {
    const native = nativeWith();
    const store = new AccountStore(native, localStorage, () => NOW);
    await store.load();
    expect(await store.addAccount(account("a"))).toBeNull();
    expect(stored()).toEqual([{ uuid: "a", username: "name-a", type: "microsoft", expiresAt: FUTURE }]);
    expect(localStorage.getItem(ACTIVE_ACCOUNT_KEY)).toBe("a");
    expect(native.keyring.get("a")).toEqual(["at-a", "rt-a"]);

    // A restart reads the tokens back.
    const again = new AccountStore(native, localStorage, () => NOW);
    await again.load();
    expect(again.get().active).toEqual(account("a"));
  });

  it("moves a signed-in-again account to the end and makes it active", async () => {
    const store = new AccountStore(nativeWith(), localStorage, () => NOW);
    await store.load();
    await store.addAccount(account("a"));
    await store.addAccount(account("b"));
    await store.addAccount(account("a", { username: "renamed" }));
    expect(store.get().accounts.map((a) => a.username)).toEqual(["name-b", "renamed"]);
    expect(store.get().active?.username).toBe("renamed");
  });

  it.each([
    ["the active one makes the first remaining active", ["a", "b", "c"], "b", "b", "a", "a"],
    ["another one keeps the active one", ["a", "b"], "b", "a", "b", "b"],
    ["the last one leaves none", ["a"], "a", "a", null, null],
  ])("removing %s", async (_, uuids, active, removed, expectedActive, storedActive) => {
    const native = nativeWith();
    const store = new AccountStore(native, localStorage, () => NOW);
    await store.load();
    for (const id of uuids) await store.addAccount(account(id));
    store.setActiveAccount(active);
    store.removeAccount(removed);
    expect(store.get().active?.uuid ?? null).toBe(expectedActive);
    expect(localStorage.getItem(ACTIVE_ACCOUNT_KEY)).toBe(storedActive);
    expect(stored().map((a: Account) => a.uuid)).toEqual(uuids.filter((u) => u !== removed));
    await Promise.resolve();
    expect(native.keyring.has(removed)).toBe(false);
  });

  it("refreshes an expired active account exactly once at start-up", async () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([{ uuid: "a", username: "old", type: "microsoft", expiresAt: NOW - 1 }]));
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, "a");
    const native = nativeWith({
      tokens: { a: ["stale", "rt-a"] },
      refresh: { uuid: "a", username: "new", access_token: "fresh", refresh_token: null, expires_at: null },
    });
    const store = new AccountStore(native, localStorage, () => NOW);
    await store.load();
    expect(native.calls.filter((c) => c.name === "refresh_login")).toEqual([
      { name: "refresh_login", args: { refreshToken: "rt-a" } },
    ]);
    // No refresh token in the answer keeps the old one; no expiry means 24 h.
    expect(store.get().active).toEqual({ ...account("a"), username: "new", accessToken: "fresh", expiresAt: NOW + 86_400_000 });
    expect(native.keyring.get("a")).toEqual(["fresh", "rt-a"]);
    expect(stored()[0].username).toBe("new");
  });

  it("keeps the stale token when the refresh fails", async () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([{ uuid: "a", username: "old", type: "microsoft", expiresAt: NOW - 1 }]));
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, "a");
    const store = new AccountStore(nativeWith({ tokens: { a: ["stale", "rt"] }, refresh: new Error("offline") }), localStorage, () => NOW);
    await store.load();
    expect(store.get().active?.accessToken).toBe("stale");
  });

  it("leaves no account active when no active id is stored", async () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([{ uuid: "a", username: "x", type: "microsoft", expiresAt: FUTURE }]));
    const store = new AccountStore(nativeWith({ tokens: { a: ["t", "r"] } }), localStorage, () => NOW);
    await store.load();
    expect(store.get().accounts.length).toBe(1);
    expect(store.get().active).toBeNull();
  });

  it.each(["{not json", "42", '"text"'])("starts empty and removes both keys when the list reads %s", async (text) => {
    localStorage.setItem(ACCOUNTS_KEY, text);
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, "a");
    const store = new AccountStore(nativeWith(), localStorage, () => NOW);
    await store.load();
    expect(store.get().accounts).toEqual([]);
    expect(localStorage.getItem(ACCOUNTS_KEY)).toBeNull();
    expect(localStorage.getItem(ACTIVE_ACCOUNT_KEY)).toBeNull();
  });

  it("moves tokens found in page storage to the credential store, and keeps them there when it cannot", async () => {
    const old = [{ uuid: "a", username: "x", type: "microsoft", expiresAt: FUTURE, accessToken: "at", refreshToken: "rt" }];
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify(old));
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, "a");
    const locked = new AccountStore(nativeWith({ fail: { save_account_tokens: "The keyring is locked" } }), localStorage, () => NOW);
    await locked.load();
    expect(stored()).toEqual(old);
    expect(locked.get().active?.accessToken).toBe("at");

    const native = nativeWith();
    const store = new AccountStore(native, localStorage, () => NOW);
    await store.load();
    expect(stored()).toEqual([{ uuid: "a", username: "x", type: "microsoft", expiresAt: FUTURE }]);
    expect(native.keyring.get("a")).toEqual(["at", "rt"]);
    expect(store.get().active?.accessToken).toBe("at");
  });

  it("marks an account whose tokens are gone so that it is signed in again", async () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([{ uuid: "a", username: "x", type: "microsoft", expiresAt: FUTURE }]));
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, "a");
    const store = new AccountStore(nativeWith(), localStorage, () => NOW);
    await store.load();
    expect(store.get().trouble).toEqual({ a: { kind: "missing" } });
    expect(store.usable(store.get().active!)).toBe(false);
    await store.addAccount(account("a"));
    expect(store.usable(store.get().active!)).toBe(true);
  });

  it("reports a credential store that refuses the tokens, and the account still works", async () => {
    const store = new AccountStore(nativeWith({ fail: { save_account_tokens: "No Secret Service is running" } }), localStorage, () => NOW);
    await store.load();
    expect(await store.addAccount(account("a"))).toBe("No Secret Service is running");
    expect(store.get().active?.accessToken).toBe("at-a");
    expect(localStorage.getItem(ACCOUNTS_KEY)).not.toContain("at-a");
  });
});
