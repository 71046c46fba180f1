// The device-code sign-in as the page runs it: the dialog's state and the
// two native calls that fill it.

import type { Native } from "../native";
import { accountFromLogin, type AccountStore } from "../stores/accounts";
import { Observable } from "../stores/observable";

export interface SignInState {
  open: boolean;
  userCode: string | null;
  verificationUri: string | null;
  polling: boolean;
  error: string | null;
  // Signed in, but the credential store did not take the tokens: the
  // account works until the launcher closes. The store's message.
  notSaved: { username: string; message: string } | null;
}

const CLOSED: SignInState = Object.freeze({
  open: false,
  userCode: null,
  verificationUri: null,
  polling: false,
  error: null,
  notSaved: null,
});

export class SignInController extends Observable<SignInState> {
  // Each sign-in has its own number, so that an earlier one finishing late
  // cannot write into the dialog of a newer one.
  private attempt = 0;

  constructor(
    private readonly native: Pick<Native, "invoke">,
    private readonly accounts: AccountStore,
    private readonly now: () => number = Date.now,
  ) {
    super(CLOSED);
  }

  close = (): void => {
    this.set({ ...this.get(), open: false });
  };

  startSignIn = async (): Promise<void> => {
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt;
    const update = (change: Partial<SignInState>) => {
      if (current()) this.set({ ...this.get(), ...change });
    };
    this.set({ ...CLOSED, open: true });

    let deviceCode: string;
    try {
      const started = await this.native.invoke("login_microsoft");
      if (started?.stage !== "device_code" || !started.user_code || !started.verification_uri || !started.device_code)
        return;
      deviceCode = started.device_code;
      update({ userCode: started.user_code, verificationUri: started.verification_uri, polling: true });
    } catch (error) {
      update({ error: String(error) });
      return;
    }

    try {
      const finished = await this.native.invoke("complete_login", { deviceCode });
      // A closed dialog does not cancel the sign-in: the account is added.
      // The native side has recorded it; the page keeps its tokens.
      const account = accountFromLogin(finished ?? {}, this.now());
      if (account) {
        const saveError = await this.accounts.addAccount(account);
        if (saveError === null) update({ open: false, polling: false });
        else update({ open: true, polling: false, notSaved: { username: account.username, message: saveError } });
      } else if (finished?.error) {
        update({ error: finished.error, polling: false });
      }
    } catch (error) {
      update({ error: String(error) });
    } finally {
      update({ polling: false });
    }
  };
}
