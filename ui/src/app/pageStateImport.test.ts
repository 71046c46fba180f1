import { beforeEach, describe, expect, it } from "vitest";

import { nativeOver } from "../native";
import { fakeBridge } from "../native/fake";
import { importPageState, PAGE_STATE_KEYS } from "./pageStateImport";

// Page storage as the launcher's earlier versions wrote it.
const INSTANCES = JSON.stringify([
  {
    id: "7c1d",
    name: "Survival",
    version: "1.21.4",
    loader: "fabric",
    loaderVersion: "0.16.9",
    mods: [{ id: "modrinth-AANobbMI", name: "Sodium", version: "0.6.5", fileName: "sodium.jar", source: "modrinth", sourceId: "AANobbMI", enabled: true }],
    lastPlayed: 1_734_000_000_000,
    totalPlaytime: 5400,
  },
  { id: "9e20", name: "Plain", version: "1.20.1", loader: "vanilla", mods: [] },
]);
const ACCOUNTS = JSON.stringify([{ uuid: "u1", username: "Ember", type: "microsoft", expiresAt: 1_734_000_000_000 }]);
// Lists written before tokens moved to the credential store still carry them.
const ACCOUNTS_WITH_TOKENS = JSON.stringify([
  { uuid: "u1", username: "Ember", type: "microsoft", expiresAt: 1_734_000_000_000, accessToken: "at", refreshToken: "rt" },
]);
const SETTINGS = JSON.stringify({ defaultRamMb: 6144, discordRpc: false });

const store = (entries: Record<string, string>) => {
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
};

beforeEach(() => localStorage.clear());

describe("moving page storage to the native side", () => {
  it.each([
    [
      "everything of today",
      { varnock_instances: INSTANCES, varnock_accounts: ACCOUNTS, varnock_active_account: "u1", varnock_settings: SETTINGS },
      { instances: INSTANCES, accounts: ACCOUNTS, activeAccount: "u1", settings: SETTINGS },
    ],
    [
      "an older account list with its tokens",
      { varnock_accounts: ACCOUNTS_WITH_TOKENS, varnock_active_account: "u1" },
      { instances: null, accounts: ACCOUNTS_WITH_TOKENS, activeAccount: "u1", settings: null },
    ],
    ["settings alone, unreadable", { varnock_settings: "{broken" }, { instances: null, accounts: null, activeAccount: null, settings: "{broken" }],
  ])("hands over %s as raw texts and removes the keys once answered", async (_, entries, sent) => {
    store({ ...entries, unrelated: "kept" });
    const bridge = fakeBridge({ import_page_state: () => ({ instances: 2, accounts: 1, settings: true }) });
    const outcome = await importPageState(nativeOver(bridge), localStorage);
    expect(bridge.calls).toEqual([{ name: "import_page_state", args: sent }]);
    expect(outcome).toEqual({ status: "imported", result: { instances: 2, accounts: 1, settings: true } });
    for (const key of Object.values(PAGE_STATE_KEYS)) expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem("unrelated")).toBe("kept");
  });

  it("keeps every key when the native side fails, for the next start to try again", async () => {
    const entries = { varnock_instances: INSTANCES, varnock_accounts: ACCOUNTS_WITH_TOKENS, varnock_active_account: "u1", varnock_settings: SETTINGS };
    store(entries);
    const bridge = fakeBridge({
      import_page_state: () => {
        throw "No space left on device";
      },
    });
    expect(await importPageState(nativeOver(bridge), localStorage)).toEqual({ status: "failed", message: "No space left on device" });
    for (const [key, value] of Object.entries(entries)) expect(localStorage.getItem(key)).toBe(value);
  });

  it("asks nothing when page storage holds none of the keys", async () => {
    localStorage.setItem("unrelated", "x");
    const bridge = fakeBridge({});
    expect(await importPageState(nativeOver(bridge), localStorage)).toEqual({ status: "nothing" });
    expect(bridge.calls).toEqual([]);
  });
});
