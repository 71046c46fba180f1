// The signed-in accounts and which one is active. The list and the active
// account's id live in page storage; the two tokens of each account live in
// the system's credential store, reached through native commands, and are
// never written to page storage.

import type { LoginStatus, StoredTokens } from "../native";
import { Observable } from "./observable";

export const ACCOUNTS_KEY = "varnock_accounts";
export const ACTIVE_ACCOUNT_KEY = "varnock_active_account";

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

// The part of the native side the store needs.
export interface AccountNative {
  invoke(name: string, args?: unknown): Promise<unknown>;
}

interface StoredRecord {
  uuid: string;
  username: string;
  type: "microsoft";
  expiresAt: number;
  accessToken?: string;
  refreshToken?: string;
}

// The stored list, or null when it is missing or cannot be read. Entries
// that are not account records are left out rather than failing the list.
export function parseStoredAccounts(text: string): StoredRecord[] | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  return value
    .filter(
      (entry): entry is Record<string, unknown> =>
        typeof entry === "object" && entry !== null && typeof entry.uuid === "string" &&
        typeof entry.username === "string",
    )
    .map((entry) => ({
      uuid: entry.uuid as string,
      username: entry.username as string,
      type: "microsoft",
      expiresAt: typeof entry.expiresAt === "number" ? entry.expiresAt : 0,
      ...(typeof entry.accessToken === "string" ? { accessToken: entry.accessToken } : {}),
      ...(typeof entry.refreshToken === "string" ? { refreshToken: entry.refreshToken } : {}),
    }));
}

// What page storage keeps of an account: everything but the tokens.
export function storedForm(account: Account): StoredRecord {
  return { uuid: account.uuid, username: account.username, type: "microsoft", expiresAt: account.expiresAt };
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
  private unmoved = new Set<string>();
  // The first load, once started; launches wait for it.
  private loaded: Promise<void> | null = null;

  constructor(
    private readonly native: AccountNative,
    private readonly storage: Storage = localStorage,
    private readonly now: () => number = Date.now,
  ) {
    super({ accounts: [], active: null, trouble: {} });
  }

  // Reads the stored list, then every account's tokens from the credential
  // store; the active account is refreshed when its token has expired. The
  // promise settles once all of that is done.
  load(): Promise<void> {
    this.loaded ??= this.read();
    return this.loaded;
  }

  // Settles when the first load has; a store never loaded counts as loaded.
  whenLoaded(): Promise<void> {
    return this.loaded ?? Promise.resolve();
  }

  private async read(): Promise<void> {
    const listText = this.storage.getItem(ACCOUNTS_KEY);
    const activeId = this.storage.getItem(ACTIVE_ACCOUNT_KEY);
    if (listText === null) return;
    const records = parseStoredAccounts(listText);
    if (records === null) {
      this.storage.removeItem(ACCOUNTS_KEY);
      this.storage.removeItem(ACTIVE_ACCOUNT_KEY);
      return;
    }
    const accounts: Account[] = records.map((r) => ({
      uuid: r.uuid,
      username: r.username,
      type: "microsoft",
      expiresAt: r.expiresAt,
      accessToken: r.accessToken ?? "",
      refreshToken: r.refreshToken ?? "",
    }));
    const active = (activeId !== null && accounts.find((a) => a.uuid === activeId)) || null;
    this.set({ accounts, active, trouble: {} });

    const trouble: Record<string, TokenTrouble> = {};
    const carried = records.filter((r) => r.accessToken !== undefined || r.refreshToken !== undefined);
    await Promise.all(
      records.map(async (record) => {
        if (carried.includes(record)) return;
        try {
          const tokens = (await this.native.invoke("load_account_tokens", { uuid: record.uuid })) as StoredTokens | null;
          if (tokens) this.replaceTokens(record.uuid, tokens.access_token, tokens.refresh_token);
          else trouble[record.uuid] = { kind: "missing" };
        } catch (error) {
          trouble[record.uuid] = { kind: "unreadable", message: String(error) };
        }
      }),
    );
    // Records written before tokens moved to the credential store carry them
    // in page storage. They move now; a record is only rewritten without its
    // tokens once the store holds them, so a failed move loses nothing.
    const moved = await Promise.all(
      carried.map(async (record) => {
        try {
          await this.saveTokens(record.uuid, record.accessToken ?? "", record.refreshToken ?? "");
          return true;
        } catch {
          return false;
        }
      }),
    );
    if (carried.length > 0) {
      this.unmoved = new Set(carried.filter((_, i) => !moved[i]).map((r) => r.uuid));
      this.persist(this.get().accounts);
    }
    this.set({ ...this.get(), trouble });
    const current = this.get().active;
    if (current) await this.refreshIfExpired(current);
  }

  // Adds a signed-in account at the end of the list and makes it active.
  // Resolves with null when its tokens were saved, else with the credential
  // store's message: the account works until the launcher is closed.
  async addAccount(account: Account): Promise<string | null> {
    // Fresh tokens never go to page storage, even when the old ones were
    // still there waiting to move.
    this.unmoved.delete(account.uuid);
    const accounts = [...this.get().accounts.filter((a) => a.uuid !== account.uuid), account];
    const trouble = { ...this.get().trouble };
    delete trouble[account.uuid];
    this.persist(accounts);
    this.storage.setItem(ACTIVE_ACCOUNT_KEY, account.uuid);
    const previous = this.get().active;
    this.set({ ...this.get(), accounts, active: account, trouble });
    let saveError: string | null = null;
    try {
      await this.saveTokens(account.uuid, account.accessToken, account.refreshToken);
    } catch (error) {
      saveError = String(error);
    }
    if (previous?.uuid !== account.uuid) await this.refreshIfExpired(account);
    return saveError;
  }

  removeAccount(uuid: string): void {
    const state = this.get();
    const accounts = state.accounts.filter((a) => a.uuid !== uuid);
    this.unmoved.delete(uuid);
    this.persist(accounts);
    this.native.invoke("delete_account_tokens", { uuid }).catch(() => {});
    let active = state.active;
    if (active?.uuid === uuid) {
      active = accounts[0] ?? null;
      if (active) this.storage.setItem(ACTIVE_ACCOUNT_KEY, active.uuid);
      else this.storage.removeItem(ACTIVE_ACCOUNT_KEY);
    }
    const trouble = { ...state.trouble };
    delete trouble[uuid];
    this.set({ ...state, accounts, active, trouble });
    if (active && active.uuid !== state.active?.uuid) void this.refreshIfExpired(active);
  }

  setActiveAccount(uuid: string): void {
    const state = this.get();
    const found = state.accounts.find((a) => a.uuid === uuid);
    if (!found) return;
    this.storage.setItem(ACTIVE_ACCOUNT_KEY, uuid);
    this.set({ ...state, active: found });
    if (state.active?.uuid !== uuid) void this.refreshIfExpired(found);
  }

  // An account can start the game once its tokens are known.
  usable(account: Account): boolean {
    return this.get().trouble[account.uuid] === undefined;
  }

  private async refreshIfExpired(account: Account): Promise<void> {
    if (account.expiresAt > this.now()) return;
    // Without a refresh token (still loading, or missing from the store)
    // there is nothing to send.
    if (!account.refreshToken) return;
    let status: Partial<LoginStatus>;
    try {
      status = (await this.native.invoke("refresh_login", { refreshToken: account.refreshToken })) as LoginStatus;
    } catch {
      return;
    }
    const renewed = accountFromLogin(status ?? {}, this.now(), {
      requireAccessToken: true,
      previousRefreshToken: account.refreshToken,
    });
    if (!renewed) return;
    const state = this.get();
    const accounts = state.accounts.map((a) => (a.uuid === renewed.uuid ? renewed : a));
    if (!accounts.includes(renewed)) accounts.push(renewed);
    this.persist(accounts);
    this.storage.setItem(ACTIVE_ACCOUNT_KEY, renewed.uuid);
    this.set({ ...state, accounts, active: renewed });
    await this.saveTokens(renewed.uuid, renewed.accessToken, renewed.refreshToken).catch(() => {});
  }

  private replaceTokens(uuid: string, accessToken: string, refreshToken: string): void {
    const state = this.get();
    const accounts = state.accounts.map((a) => (a.uuid === uuid ? { ...a, accessToken, refreshToken } : a));
    const active = state.active ? (accounts.find((a) => a.uuid === state.active!.uuid) ?? null) : null;
    this.set({ ...state, accounts, active });
  }

  private async saveTokens(uuid: string, accessToken: string, refreshToken: string): Promise<void> {
    await this.native.invoke("save_account_tokens", { uuid, accessToken, refreshToken });
  }

  // Writes the list without tokens, except for accounts whose tokens were
  // read from page storage and could not be moved to the credential store:
  // dropping them there would sign the player out for good.
  private persist(accounts: Account[]): void {
    const records = accounts.map((a) =>
      this.unmoved.has(a.uuid)
        ? { ...storedForm(a), accessToken: a.accessToken, refreshToken: a.refreshToken }
        : storedForm(a),
    );
    this.storage.setItem(ACCOUNTS_KEY, JSON.stringify(records));
  }
}
