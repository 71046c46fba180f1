import { beforeEach, describe, expect, it } from "vitest";

import { nativeOver, type AccountList } from "../native";
import { libraryBridge } from "../native/fakeLibrary";
import { AccountStore, type Account } from "./accounts";

const NOW = 1_700_000_000_000;
const FUTURE = NOW + 3_600_000;

const summary = (uuid: string, expiresAt = FUTURE) => ({ uuid, username: `name-${uuid}`, type: "microsoft" as const, expiresAt });

function account(uuid: string, extra: Partial<Account> = {}): Account {
  return { ...summary(uuid), accessToken: `at-${uuid}`, refreshToken: `rt-${uuid}`, ...extra };
}

// A native side with the given account list and a credential store held in
// a map; `fail` makes a command reject with the given text.
function setUp(
  options: { accounts?: AccountList; tokens?: Record<string, [string, string]>; fail?: Record<string, string>; refresh?: unknown } = {},
) {
  const keyring = new Map(Object.entries(options.tokens ?? {}));
  const failing = (name: string, run: (args: any) => unknown) => (args: unknown) => {
    if (options.fail?.[name]) throw options.fail[name];
    return run(args);
  };
  const bridge = libraryBridge(
    {
      save_account_tokens: failing("save_account_tokens", (args) => (keyring.set(args.uuid, [args.accessToken, args.refreshToken]), null)),
      load_account_tokens: failing("load_account_tokens", (args) => {
        const t = keyring.get(args.uuid);
        return t ? { access_token: t[0], refresh_token: t[1] } : null;
      }),
      refresh_login: () => {
        if (options.refresh instanceof Error) throw options.refresh.message;
        return options.refresh;
      },
    },
    { accounts: options.accounts },
  );
  const store = new AccountStore(nativeOver(bridge), () => NOW, () => {});
  store.attach();
  return { bridge, keyring, store };
}

const named = (bridge: { calls: { name: string; args: unknown }[] }, name: string) =>
  bridge.calls.filter((c) => c.name === name).map((c) => c.args);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => localStorage.clear());

describe("AccountStore", () => {
  it("shows the native list with each account's tokens from the credential store", async () => {
    const { store } = setUp({
      accounts: { accounts: [summary("a"), summary("b")], activeId: "b" },
      tokens: { a: ["at-a", "rt-a"], b: ["at-b", "rt-b"] },
    });
    await store.load();
    expect(store.get().accounts).toEqual([account("a"), account("b")]);
    expect(store.get().active).toEqual(account("b"));
    expect(store.get().trouble).toEqual({});
    expect(localStorage.length).toBe(0);
  });

  it("follows the native side's announcements and reads new accounts' tokens once", async () => {
    const { bridge, keyring, store } = setUp({ accounts: { accounts: [summary("a")], activeId: "a" }, tokens: { a: ["at-a", "rt-a"] } });
    await store.load();
    // Signed in from another launcher window.
    keyring.set("b", ["at-b", "rt-b"]);
    bridge.library.accounts = { accounts: [summary("a"), summary("b")], activeId: "b" };
    bridge.emit("library-changed", { part: "accounts" });
    bridge.emit("library-changed", { part: "accounts" });
    await settle();
    expect(store.get().active).toEqual(account("b"));
    expect(named(bridge, "load_account_tokens")).toEqual([{ uuid: "a" }, { uuid: "b" }]);
  });

  it("keeps a signed-in account's tokens in memory and the credential store, never in page storage", async () => {
    const { bridge, keyring, store } = setUp();
    await store.load();
    // The native side records the account itself on complete_login.
    bridge.library.accounts = { accounts: [summary("a")], activeId: "a" };
    expect(await store.addAccount(account("a"))).toBeNull();
    expect(keyring.get("a")).toEqual(["at-a", "rt-a"]);
    bridge.emit("library-changed", { part: "accounts" });
    await settle();
    expect(store.get().active).toEqual(account("a"));
    expect(localStorage.length).toBe(0);
  });

  it("switches and removes accounts natively and shows the answers", async () => {
    const { bridge, store } = setUp({
      accounts: { accounts: [summary("a"), summary("b"), summary("c")], activeId: "a" },
      tokens: { a: ["at-a", "rt-a"], b: ["at-b", "rt-b"], c: ["at-c", "rt-c"] },
    });
    await store.load();
    await store.setActiveAccount("b");
    expect(store.get().active?.uuid).toBe("b");
    await store.removeAccount("b");
    expect(store.get().accounts.map((a) => a.uuid)).toEqual(["a", "c"]);
    expect(store.get().active).toEqual(account("a"));
    expect(named(bridge, "set_active_account")).toEqual([{ uuid: "b" }]);
    expect(named(bridge, "remove_account")).toEqual([{ uuid: "b" }]);
    // The native side deletes the tokens together with the account.
    expect(named(bridge, "delete_account_tokens")).toEqual([]);
  });

  it("refreshes an expired active account exactly once at start-up and saves the new tokens", async () => {
    const { bridge, keyring, store } = setUp({
      accounts: { accounts: [{ ...summary("a", NOW - 1), username: "old" }], activeId: "a" },
      tokens: { a: ["stale", "rt-a"] },
      refresh: { uuid: "a", username: "new", access_token: "fresh", refresh_token: null, expires_at: null },
    });
    await store.load();
    expect(named(bridge, "refresh_login")).toEqual([{ refreshToken: "rt-a" }]);
    // No refresh token in the answer keeps the old one; no expiry means 24 h.
    expect(store.get().active).toEqual({ ...account("a"), username: "new", accessToken: "fresh", expiresAt: NOW + 86_400_000 });
    expect(keyring.get("a")).toEqual(["fresh", "rt-a"]);
  });

  it("keeps the stale token when the refresh fails", async () => {
    const { store } = setUp({
      accounts: { accounts: [summary("a", NOW - 1)], activeId: "a" },
      tokens: { a: ["stale", "rt"] },
      refresh: new Error("offline"),
    });
    await store.load();
    expect(store.get().active?.accessToken).toBe("stale");
  });

  it.each([
    ["gone from the credential store", {}, { kind: "missing" }],
    ["in a credential store that cannot be read", { load_account_tokens: "The keyring is locked" }, { kind: "unreadable", message: "The keyring is locked" }],
  ])("marks an account whose tokens are %s until it is signed in again", async (_, fail, trouble) => {
    const { store } = setUp({ accounts: { accounts: [summary("a")], activeId: "a" }, fail });
    await store.load();
    expect(store.get().trouble).toEqual({ a: trouble });
    expect(store.usable(store.get().active!)).toBe(false);
    await store.addAccount(account("a"));
    expect(store.usable(store.get().active!)).toBe(true);
  });

  it("reports a credential store that refuses the tokens, and the account still works", async () => {
    const { store } = setUp({ fail: { save_account_tokens: "No Secret Service is running" } });
    await store.load();
    expect(await store.addAccount(account("a"))).toBe("No Secret Service is running");
    expect(store.get().active?.accessToken).toBe("at-a");
  });

  it("waits for the given start before reading anything", async () => {
    const { bridge, store } = setUp({ accounts: { accounts: [summary("a")], activeId: "a" } });
    let moved = () => {};
    const loading = store.load(new Promise<void>((resolve) => (moved = resolve)));
    await settle();
    expect(bridge.calls).toEqual([]);
    moved();
    await store.whenLoaded();
    await loading;
    expect(store.get().active?.uuid).toBe("a");
  });
});
