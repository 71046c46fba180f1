// The signed-in accounts and which one is active. The native side keeps the
// list and the active account's id (it records an account itself when a
// sign-in or a refresh succeeds); the two tokens of each account live in the
// system's credential store. The page holds the tokens in memory only, for
// the skin uploads that need the access token, and saves new ones to the
// credential store after a sign-in or a refresh.

import type { AccountList, LoginStatus, Native } from "../native";
import { Observable } from "./observable";

// How long an access token is taken to live when the service does not say.
export const DEFAULT_TOKEN_LIFETIME_MS = 86_400_000;

export interface Account {
  uuid: string;
  username: string;
  accessToken: string;
  refreshToken: string;
  type: "microsoft";
  expiresAt: number;
}

// Why an account cannot be used to play until it is signed in again: its
// tokens are not in the credential store (emptied, or another machine), or
// the store could not be read. Held in memory only.
export type TokenTrouble = { kind: "missing" } | { kind: "unreadable"; message: string };

export interface AccountsState {
  accounts: Account[];
  active: Account | null;
  trouble: Record<string, TokenTrouble>;
}

interface Tokens {
  accessToken: string;
  refreshToken: string;
}

// The account a finished sign-in or refresh describes, or null when the
// answer lacks the player's id, name or (for a refresh) the access token.
export function accountFromLogin(
  status: Partial<LoginStatus>,
  now: number,
  options: { requireAccessToken?: boolean; previousRefreshToken?: string } = {},
): Account | null {
  if (!status.uuid || !status.username) return null;
  if (options.requireAccessToken && !status.access_token) return null;
  return {
    uuid: status.uuid,
    username: status.username,
    accessToken: status.access_token ?? "",
    refreshToken: status.refresh_token ?? options.previousRefreshToken ?? "",
    type: "microsoft",
    expiresAt: status.expires_at ?? now + DEFAULT_TOKEN_LIFETIME_MS,
  };
}

export class AccountStore extends Observable<AccountsState> {
  private readonly tokens = new Map<string, Tokens>();
  // Credential store reads under way, so that a list shown twice in quick
  // succession reads each account's tokens once.
  private readonly reading = new Map<string, Promise<void>>();
  // The first load, once started; launches wait for it.
  private loaded: Promise<void> | null = null;

  constructor(
    private readonly native: Pick<Native, "invoke" | "listen">,
    private readonly now: () => number = Date.now,
    private readonly log: (prefix: string, error: unknown) => void = (prefix, error) => console.error(prefix, error),
  ) {
    super({ accounts: [], active: null, trouble: {} });
  }

  // Reads the list and every account's tokens, then refreshes the active
  // account when its token has expired. `after` holds the load back (the
  // page's old storage is moved over first); launches wait for all of it.
  load(after: Promise<unknown> = Promise.resolve()): Promise<void> {
    this.loaded ??= after.then(
      () => this.read(),
      () => this.read(),
    );
    return this.loaded;
  }

  // Settles when the first load has; a store never loaded counts as loaded.
  whenLoaded(): Promise<void> {
    return this.loaded ?? Promise.resolve();
  }

  // Follows the native side's announcements; returns the function that
  // stops following.
  attach(): () => void {
    return this.native.listen("library-changed", ({ part }) => {
      if (part === "accounts") void this.refresh();
    });
  }

  private async read(): Promise<void> {
    await this.refresh();
    const current = this.get().active;
    if (current) await this.refreshIfExpired(current);
  }

  // Reads the list again and the tokens of accounts not seen before.
  async refresh(): Promise<void> {
    let list: AccountList;
    try {
      list = await this.native.invoke("list_accounts");
    } catch (error) {
      this.log("Could not read the accounts:", error);
      return;
    }
    await this.show(list);
  }

  // Adds a signed-in account (the native side has recorded it already) and
  // makes it active. Resolves with null when its tokens were saved, else
  // with the credential store's message: the account works until the
  // launcher is closed.
  async addAccount(account: Account): Promise<string | null> {
    this.tokens.set(account.uuid, { accessToken: account.accessToken, refreshToken: account.refreshToken });
    const state = this.get();
    const known = state.accounts.some((a) => a.uuid === account.uuid);
    const accounts = known ? state.accounts.map((a) => (a.uuid === account.uuid ? account : a)) : [...state.accounts, account];
    const trouble = { ...state.trouble };
    delete trouble[account.uuid];
    this.set({ accounts, active: account, trouble });
    let saveError: string | null = null;
    try {
      await this.saveTokens(account.uuid, account.accessToken, account.refreshToken);
    } catch (error) {
      saveError = String(error);
    }
    if (state.active?.uuid !== account.uuid) await this.refreshIfExpired(account);
    return saveError;
  }

  // Removes the account natively, its tokens with it; when it was the
  // active one the first remaining account becomes active.
  async removeAccount(uuid: string): Promise<void> {
    const before = this.get().active?.uuid;
    let list: AccountList;
    try {
      list = await this.native.invoke("remove_account", { uuid });
    } catch (error) {
      this.log("Could not remove the account:", error);
      return;
    }
    this.tokens.delete(uuid);
    await this.showAndRefreshActive(list, before);
  }

  async setActiveAccount(uuid: string): Promise<void> {
    const before = this.get().active?.uuid;
    let list: AccountList;
    try {
      list = await this.native.invoke("set_active_account", { uuid });
    } catch (error) {
      this.log("Could not switch the account:", error);
      return;
    }
    await this.showAndRefreshActive(list, before);
  }

  // An account can start the game once its tokens are known.
  usable(account: Account): boolean {
    return this.get().trouble[account.uuid] === undefined;
  }

  private async showAndRefreshActive(list: AccountList, activeBefore: string | undefined): Promise<void> {
    await this.show(list);
    const active = this.get().active;
    if (active && active.uuid !== activeBefore) await this.refreshIfExpired(active);
  }

  // Lays a native list over the tokens held in memory. Accounts whose
  // tokens are neither known nor known to be missing have them read from
  // the credential store. Tokens of an account the list lacks stay in
  // memory: a list read just before a sign-in was recorded can arrive after
  // it, and the next list shows the account again.
  private show(list: AccountList): Promise<void> {
    const { trouble } = this.get();
    const listed = new Set(list.accounts.map((a) => a.uuid));
    const kept: Record<string, TokenTrouble> = {};
    for (const [uuid, problem] of Object.entries(trouble)) if (listed.has(uuid)) kept[uuid] = problem;
    this.set({ ...this.compose(list), trouble: kept });
    const unknown = list.accounts.filter((a) => !this.tokens.has(a.uuid) && kept[a.uuid] === undefined);
    return Promise.all(unknown.map((a) => this.readTokens(a.uuid))).then(() => {});
  }

  private compose(list: AccountList): Pick<AccountsState, "accounts" | "active"> {
    const accounts: Account[] = list.accounts.map((summary) => ({
      uuid: summary.uuid,
      username: summary.username,
      type: "microsoft",
      expiresAt: summary.expiresAt,
      accessToken: this.tokens.get(summary.uuid)?.accessToken ?? "",
      refreshToken: this.tokens.get(summary.uuid)?.refreshToken ?? "",
    }));
    return { accounts, active: accounts.find((a) => a.uuid === list.activeId) ?? null };
  }

  private readTokens(uuid: string): Promise<void> {
    const running = this.reading.get(uuid);
    if (running) return running;
    const read = (async () => {
      let tokens: Tokens | null = null;
      let problem: TokenTrouble | null = null;
      try {
        const stored = await this.native.invoke("load_account_tokens", { uuid });
        if (stored) tokens = { accessToken: stored.access_token, refreshToken: stored.refresh_token };
        else problem = { kind: "missing" };
      } catch (error) {
        problem = { kind: "unreadable", message: String(error) };
      }
      // A sign-in while the store was read brought newer tokens.
      if (this.tokens.has(uuid)) return;
      if (tokens) this.tokens.set(uuid, tokens);
      this.reflectTokens(uuid, problem);
    })().finally(() => this.reading.delete(uuid));
    this.reading.set(uuid, read);
    return read;
  }

  // Shows what the credential store answered for one account.
  private reflectTokens(uuid: string, problem: TokenTrouble | null): void {
    const state = this.get();
    if (!state.accounts.some((a) => a.uuid === uuid)) return;
    const accounts = state.accounts.map((a) => {
      const tokens = this.tokens.get(a.uuid);
      return a.uuid === uuid && tokens ? { ...a, ...tokens } : a;
    });
    const trouble = { ...state.trouble };
    if (problem) trouble[uuid] = problem;
    else delete trouble[uuid];
    const active = state.active ? (accounts.find((a) => a.uuid === state.active!.uuid) ?? null) : null;
    this.set({ accounts, active, trouble });
  }

  private async refreshIfExpired(account: Account): Promise<void> {
    if (account.expiresAt > this.now()) return;
    // Without a refresh token (still loading, or missing from the store)
    // there is nothing to send.
    const refreshToken = this.tokens.get(account.uuid)?.refreshToken;
    if (!refreshToken) return;
    let status: Partial<LoginStatus>;
    try {
      status = await this.native.invoke("refresh_login", { refreshToken });
    } catch {
      return;
    }
    const renewed = accountFromLogin(status ?? {}, this.now(), { requireAccessToken: true, previousRefreshToken: refreshToken });
    if (!renewed) return;
    // The native side has recorded the new name and expiry; the list shows
    // them at once, and its announcement brings the same again.
    this.tokens.set(renewed.uuid, { accessToken: renewed.accessToken, refreshToken: renewed.refreshToken });
    const state = this.get();
    const accounts = state.accounts.map((a) => (a.uuid === renewed.uuid ? renewed : a));
    const active = state.active?.uuid === renewed.uuid ? renewed : state.active;
    this.set({ ...state, accounts, active });
    await this.saveTokens(renewed.uuid, renewed.accessToken, renewed.refreshToken).catch(() => {});
  }

  private async saveTokens(uuid: string, accessToken: string, refreshToken: string): Promise<void> {
    await this.native.invoke("save_account_tokens", { uuid, accessToken, refreshToken });
  }
}
