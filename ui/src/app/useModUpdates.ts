import { useState } from "react";

import type { Commands } from "../native";
import type { Instance } from "../stores/instances";
import { useLauncher } from "./AppContext";

type UpdateCheck = Commands["check_mod_updates"]["result"];
export type ModUpdateMark = UpdateCheck["updates"][number];

interface UpdatesState {
  instanceId: string;
  checking: boolean;
  checked: boolean;
  checkError: string | null;
  // The mods with a newer version, by the file they were found as.
  marks: ModUpdateMark[];
  unknown: number;
  // Files being replaced now; `all` while an "update all" runs.
  updating: string[];
  all: boolean;
  errors: Record<string, string>;
}

// What one mod row shows about its update.
export interface ModUpdateRow {
  mark: ModUpdateMark | null;
  busy: boolean;
  error: string | null;
}

export interface ModUpdates {
  checking: boolean;
  checked: boolean;
  checkError: string | null;
  // Marked mods the instance still has, which "update all" would replace.
  count: number;
  unknown: number;
  updatingAll: boolean;
  busy: boolean;
  row: (fileName: string) => ModUpdateRow;
  check: () => Promise<void>;
  update: (fileName: string) => Promise<void>;
  updateAll: () => Promise<void>;
}

const fresh = (instanceId: string): UpdatesState => ({
  instanceId,
  checking: false,
  checked: false,
  checkError: null,
  marks: [],
  unknown: 0,
  updating: [],
  all: false,
  errors: {},
});

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Checking an instance's catalogue mods for newer versions and replacing
// them, as both mod lists offer it. What a check found belongs to the
// instance it was made for: another instance starts with nothing found, and
// an answer that arrives after the player moved on is kept for the instance
// it was asked for only while nothing was done for the new one. Without an
// instance there is nothing to check.
export function useModUpdates(instance: Instance | null): ModUpdates {
  const { native } = useLauncher();
  const instanceId = instance?.id ?? "";
  const [stored, setStored] = useState<UpdatesState>(() => fresh(instanceId));
  const state = stored.instanceId === instanceId ? stored : fresh(instanceId);

  // Changes made now start from this instance's state; those made when an
  // answer arrives apply only if the state is still this instance's.
  const edit = (change: (s: UpdatesState) => UpdatesState) =>
    setStored((s) => change(s.instanceId === instanceId ? s : fresh(instanceId)));
  const answer = (change: (s: UpdatesState) => UpdatesState) =>
    setStored((s) => (s.instanceId === instanceId ? change(s) : s));

  const fileNames = new Set(instance?.mods.map((m) => m.fileName));
  const marks = state.marks.filter((m) => fileNames.has(m.fileName));
  const busy = state.checking || state.all || state.updating.length > 0;

  const check = async () => {
    edit((s) => ({ ...s, checking: true, checkError: null }));
    try {
      const found = await native.invoke("check_mod_updates", { instanceId });
      answer((s) => ({ ...s, checking: false, checked: true, marks: found.updates, unknown: found.unknown.length, errors: {} }));
    } catch (error) {
      answer((s) => ({ ...s, checking: false, checkError: messageOf(error) }));
    }
  };

  // A replaced file loses its mark; a file that could not be replaced keeps
  // it, with the reason, so that the player can try again.
  const replace = async (only: string | null) => {
    edit((s) => (only === null ? { ...s, all: true } : { ...s, updating: [...s.updating, only] }));
    const settle = (s: UpdatesState) =>
      only === null ? { ...s, all: false } : { ...s, updating: s.updating.filter((f) => f !== only) };
    try {
      const outcomes = await native.invoke("update_mods", only === null ? { instanceId } : { instanceId, fileNames: [only] });
      answer((s) => {
        const replaced = new Set(outcomes.filter((o) => o.ok).map((o) => o.fileName));
        const errors = { ...s.errors };
        for (const outcome of outcomes) {
          if (outcome.ok) {
            delete errors[outcome.fileName];
            // A file that updated may still report mods it requires that
            // could not be installed; that shows on its new row.
            if (outcome.error && outcome.newFileName) errors[outcome.newFileName] = outcome.error;
          } else {
            errors[outcome.fileName] = outcome.error || "Update failed";
          }
        }
        return settle({ ...s, marks: s.marks.filter((m) => !replaced.has(m.fileName)), errors });
      });
    } catch (error) {
      answer((s) => {
        const failed = only === null ? s.marks.map((m) => m.fileName) : [only];
        const errors = { ...s.errors };
        for (const fileName of failed) errors[fileName] = messageOf(error);
        return settle({ ...s, errors });
      });
    }
  };

  return {
    checking: state.checking,
    checked: state.checked,
    checkError: state.checkError,
    count: marks.length,
    unknown: state.unknown,
    updatingAll: state.all,
    busy,
    row: (fileName) => {
      const mark = marks.find((m) => m.fileName === fileName) ?? null;
      return {
        mark,
        busy: state.updating.includes(fileName) || (state.all && mark !== null),
        error: state.errors[fileName] ?? null,
      };
    },
    check,
    update: (fileName) => replace(fileName),
    updateAll: () => replace(null),
  };
}
