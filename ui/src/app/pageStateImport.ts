// Moving what earlier versions kept in page storage (the instance list, the
// accounts, the active account, the settings) over to the native side, once.
// The native side takes each of them only where it has none yet, and tokens an
// old account list still carries go to the credential store there. The
// keys are removed only once it has answered, so a start where the move
// fails keeps everything for the next start to try again.

import type { ImportResult, Native } from "../native";

export const PAGE_STATE_KEYS = {
  instances: "varnock_instances",
  accounts: "varnock_accounts",
  activeAccount: "varnock_active_account",
  settings: "varnock_settings",
} as const;

export type ImportOutcome =
  | { status: "nothing" }
  | { status: "imported"; result: ImportResult }
  | { status: "failed"; message: string };

// Never rejects: a failed move is answered as such, and the launcher goes
// on with what the native side already has.
export async function importPageState(native: Pick<Native, "invoke">, storage: Storage): Promise<ImportOutcome> {
  const texts = {
    instances: storage.getItem(PAGE_STATE_KEYS.instances),
    accounts: storage.getItem(PAGE_STATE_KEYS.accounts),
    activeAccount: storage.getItem(PAGE_STATE_KEYS.activeAccount),
    settings: storage.getItem(PAGE_STATE_KEYS.settings),
  };
  if (Object.values(texts).every((text) => text === null)) return { status: "nothing" };
  let result: ImportResult;
  try {
    result = await native.invoke("import_page_state", texts);
  } catch (error) {
    return { status: "failed", message: String(error) };
  }
  for (const key of Object.values(PAGE_STATE_KEYS)) storage.removeItem(key);
  return { status: "imported", result };
}

// What the player reads when the move failed.
export function importFailureNotice(message: string): string {
  return `Your saved instances, accounts and settings could not be moved to the launcher's new storage (${message}). It will try again at the next start.`;
}
