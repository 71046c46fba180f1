import { Archive, FolderOpen, Play, Trash2 } from "lucide-react";
import { useState } from "react";

import { formatBytes, worldIconUrl, worldModeLabel } from "../../lib/instanceContent";
import { formatLastPlayed } from "../../lib/time";
import { invoke } from "../../native";
import type { WorldSummary } from "../../native/types";
import type { Instance } from "../../stores/instances";
import { TabStates } from "./TabStates";
import { messageOf, useLoaded } from "./useLoaded";

export interface TabNotify {
  (notice: { text: string; warning: boolean }): void;
}

// The instance's worlds, newest first, each with its icon, mode and when it
// was last played, and what a player does with one.
export function WorldsTab({
  instance,
  notify,
  onPlay,
}: {
  instance: Instance;
  notify: TabNotify;
  onPlay?: (world: WorldSummary) => void;
}) {
  const worlds = useLoaded(() => invoke("list_worlds", { instanceId: instance.id }), instance.id);
  const [busy, setBusy] = useState<string | null>(null);

  const backUp = async (world: WorldSummary) => {
    setBusy(world.folder);
    try {
      const done = await invoke("backup_world", { instanceId: instance.id, folder: world.folder });
      const note = done.inUse ? " (the world was open in the game; it was saved as it stood)" : "";
      notify({ text: `Backed up ${world.name} to ${done.path} (${formatBytes(done.sizeBytes)})${note}`, warning: !!done.inUse });
    } catch (error) {
      notify({ text: `Could not back up ${world.name}: ${messageOf(error)}`, warning: true });
    } finally {
      setBusy(null);
    }
  };

  const remove = async (world: WorldSummary) => {
    setBusy(world.folder);
    try {
      await invoke("delete_world", { instanceId: instance.id, folder: world.folder });
      notify({ text: `${world.name} moved to the trash`, warning: false });
      worlds.reload();
    } catch (error) {
      notify({ text: `Could not delete ${world.name}: ${messageOf(error)}`, warning: true });
    } finally {
      setBusy(null);
    }
  };

  const list = worlds.data ?? [];
  return (
    <TabStates loading={worlds.loading} error={worlds.error} empty={list.length === 0} emptyText="No worlds yet. Play to make one.">
      <div className="tab-list" data-testid="world-list">
        {list.map((world) => (
          <div key={world.folder} className="world-card" data-testid="world-card" data-folder={world.folder}>
            {world.hasIcon ? (
              <img className="world-icon" src={worldIconUrl(instance.id, world.folder)} alt="" width={48} height={48} />
            ) : (
              <span className="world-icon placeholder" aria-hidden="true">
                🌍
              </span>
            )}
            <div className="world-text">
              <span className="world-name">{world.name}</span>
              <span className="world-facts">
                {world.error
                  ? world.error
                  : [
                      worldModeLabel(world),
                      world.lastPlayed ? formatLastPlayed(world.lastPlayed) : null,
                      world.version,
                      formatBytes(world.sizeBytes),
                    ]
                      .filter(Boolean)
                      .join(" · ")}
              </span>
            </div>
            <div className="row-actions">
              {onPlay && !world.error && (
                <button type="button" className="button-secondary small" data-testid="world-play" onClick={() => onPlay(world)}>
                  <Play size={12} /> Play
                </button>
              )}
              <button
                type="button"
                className="row-icon-button"
                title="Back up"
                aria-label={`Back up ${world.name}`}
                data-testid="world-backup"
                disabled={busy === world.folder}
                onClick={() => void backUp(world)}
              >
                {busy === world.folder ? <span className="spinner small" /> : <Archive size={14} />}
              </button>
              <button
                type="button"
                className="row-icon-button"
                title="Open folder"
                aria-label={`Open the folder of ${world.name}`}
                data-testid="world-folder"
                onClick={() => void invoke("open_instance_folder", { instanceId: instance.id, folder: `saves/${world.folder}` })}
              >
                <FolderOpen size={14} />
              </button>
              <button
                type="button"
                className="row-icon-button danger"
                title="Delete"
                aria-label={`Delete ${world.name}`}
                data-testid="world-delete"
                disabled={busy === world.folder}
                onClick={() => void remove(world)}
              >
                <Trash2 size={14} />
              </button>
            </div>
          </div>
        ))}
      </div>
    </TabStates>
  );
}
