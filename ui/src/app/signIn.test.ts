import { describe, expect, it } from "vitest";

import { nativeOver } from "../native";
import { fakeBridge } from "../native/fake";
import { AccountStore } from "../stores/accounts";
import { SignInController } from "./signIn";

const NOW = 1_700_000_000_000;
const started = { stage: "device_code", user_code: "ABCD-1234", verification_uri: "https://login.test/link", device_code: "dc" };
const signedIn = { stage: "complete", uuid: "u1", username: "Ember", access_token: "at", refresh_token: "rt", expires_at: null, error: null };

function setUp(complete: () => unknown, save: () => unknown = () => null) {
  let finish!: (value: unknown) => void;
  const pending = new Promise((resolve) => (finish = resolve));
  const bridge = fakeBridge({
    login_microsoft: () => started,
    complete_login: () => pending.then(complete),
    save_account_tokens: save,
  });
  const native = nativeOver(bridge);
  const accounts = new AccountStore(native, () => NOW);
  const signIn = new SignInController(native, accounts, () => NOW);
  return { accounts, signIn, finish: () => finish(undefined) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("SignInController", () => {
  it("shows the code while polling, then adds the account with a 24 h expiry and closes", async () => {
    const { accounts, signIn, finish } = setUp(() => signedIn);
    const done = signIn.startSignIn();
    await settle();
    expect(signIn.get()).toMatchObject({ open: true, userCode: "ABCD-1234", verificationUri: "https://login.test/link", polling: true });
    finish();
    await done;
    expect(signIn.get()).toMatchObject({ open: false, polling: false, error: null });
    expect(accounts.get().active).toMatchObject({ uuid: "u1", accessToken: "at", expiresAt: NOW + 86_400_000 });
  });

  it("still adds the account when the dialog was closed while waiting", async () => {
    const { accounts, signIn, finish } = setUp(() => signedIn);
    const done = signIn.startSignIn();
    await settle();
    signIn.close();
    finish();
    await done;
    expect(signIn.get().open).toBe(false);
    expect(accounts.get().active?.username).toBe("Ember");
  });

  it.each([
    ["an error in the result", () => ({ ...signedIn, uuid: null, error: "The sign-in was declined." }), "The sign-in was declined."],
    ["a failed call", () => Promise.reject("Login failed: offline"), "Login failed: offline"],
  ])("shows %s under the failure", async (_, complete, text) => {
    const { accounts, signIn, finish } = setUp(complete);
    const done = signIn.startSignIn();
    await settle();
    finish();
    await done;
    expect(signIn.get()).toMatchObject({ open: true, polling: false, error: text });
    expect(accounts.get().accounts).toEqual([]);
  });

  it("keeps the dialog open with the credential store's message when the tokens could not be saved", async () => {
    const { accounts, signIn, finish } = setUp(() => signedIn, () => {
      throw "The keyring is locked";
    });
    const done = signIn.startSignIn();
    await settle();
    finish();
    await done;
    expect(signIn.get()).toMatchObject({ open: true, notSaved: { username: "Ember", message: "The keyring is locked" } });
    expect(accounts.get().active?.accessToken).toBe("at");
  });

  it("does not let an earlier sign-in write into a newer one's dialog", async () => {
    let calls = 0;
    const { signIn, finish } = setUp(() => (calls++ === 0 ? { ...signedIn, uuid: null, error: "expired" } : new Promise(() => {})));
    const first = signIn.startSignIn();
    await settle();
    void signIn.startSignIn();
    await settle();
    finish();
    await first;
    expect(signIn.get()).toMatchObject({ open: true, error: null, userCode: "ABCD-1234", polling: true });
  });
});
