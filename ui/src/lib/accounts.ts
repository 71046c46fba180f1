// Read-only access to the signed-in accounts kept in page storage, for the
// sidebar's account button. The account store that writes these entries
// lives with the Accounts page.

export const ACCOUNTS_KEY = "varnock_accounts";
export const ACTIVE_ACCOUNT_KEY = "varnock_active_account";

export interface StoredAccount {
  uuid: string;
  username: string;
}

// The active account, or null when none is stored, the stored active id is
// not in the list, or the list cannot be read.
export function readActiveAccount(storage: Storage = localStorage): StoredAccount | null {
  const list = storage.getItem(ACCOUNTS_KEY);
  const active = storage.getItem(ACTIVE_ACCOUNT_KEY);
  if (list === null || active === null) return null;
  try {
    const accounts: unknown = JSON.parse(list);
    if (!Array.isArray(accounts)) return null;
    const found = accounts.find(
      (a): a is StoredAccount =>
        typeof a === "object" && a !== null && a.uuid === active && typeof a.username === "string",
    );
    return found ? { uuid: found.uuid, username: found.username } : null;
  } catch {
    return null;
  }
}

// The player's head picture, 32 pixels square.
export function headImageUrl(base: string, username: string): string {
  return `${base}/avatar/${encodeURIComponent(username)}/32`;
}
