import { Copy, FolderOpen, Trash2, X } from "lucide-react";
import { useEffect, useState } from "react";

import { formatBytes, screenshotUrl } from "../../lib/instanceContent";
import { invoke } from "../../native";
import type { ScreenshotEntry } from "../../native/types";
import type { Instance } from "../../stores/instances";
import { TabStates } from "./TabStates";
import type { TabNotify } from "./WorldsTab";
import { messageOf, useLoaded } from "./useLoaded";

// Puts the picture itself on the clipboard, where the web view can.
async function copyPicture(url: string): Promise<void> {
  const blob = await (await fetch(url)).blob();
  await navigator.clipboard.write([new ClipboardItem({ [blob.type || "image/png"]: blob })]);
}

// The instance's screenshots as a grid of thumbnails, newest first; one
// opens large over the page.
export function ScreenshotsTab({ instance, notify }: { instance: Instance; notify: TabNotify }) {
  const shots = useLoaded(() => invoke("list_screenshots", { instanceId: instance.id }), instance.id);
  const [open, setOpen] = useState<ScreenshotEntry | null>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: KeyboardEvent) => event.key === "Escape" && setOpen(null);
    window.addEventListener("keydown", close);
    return () => window.removeEventListener("keydown", close);
  }, [open]);

  const copy = (shot: ScreenshotEntry) =>
    copyPicture(screenshotUrl(instance.id, shot.fileName)).then(
      () => notify({ text: `Copied ${shot.fileName}`, warning: false }),
      (error) => notify({ text: `Could not copy the picture: ${messageOf(error)}`, warning: true }),
    );

  const remove = async (shot: ScreenshotEntry) => {
    try {
      await invoke("delete_screenshot", { instanceId: instance.id, fileName: shot.fileName });
      setOpen(null);
      shots.reload();
    } catch (error) {
      notify({ text: `Could not delete ${shot.fileName}: ${messageOf(error)}`, warning: true });
    }
  };

  const list = shots.data ?? [];
  return (
    <div className="screenshots-tab">
      <div className="tab-toolbar">
        <button
          type="button"
          className="button-secondary small"
          data-testid="screenshots-folder"
          onClick={() => void invoke("open_instance_folder", { instanceId: instance.id, folder: "screenshots" })}
        >
          <FolderOpen size={12} /> Open folder
        </button>
      </div>
      <TabStates loading={shots.loading} error={shots.error} empty={list.length === 0} emptyText="No screenshots yet. Press F2 in the game to take one.">
        <div className="screenshot-grid" data-testid="screenshot-grid">
          {list.map((shot) => (
            <button
              key={shot.fileName}
              type="button"
              className="screenshot-thumb"
              data-testid="screenshot-thumb"
              data-file-name={shot.fileName}
              aria-label={`Open ${shot.fileName}`}
              onClick={() => setOpen(shot)}
            >
              <img src={screenshotUrl(instance.id, shot.fileName)} alt="" loading="lazy" decoding="async" />
            </button>
          ))}
        </div>
      </TabStates>
      {open && (
        <div className="screenshot-viewer" role="dialog" aria-modal="true" aria-label={open.fileName} data-testid="screenshot-viewer" onClick={() => setOpen(null)}>
          <figure onClick={(e) => e.stopPropagation()}>
            <img src={screenshotUrl(instance.id, open.fileName)} alt={open.fileName} />
            <figcaption>
              <span className="screenshot-caption">
                {open.fileName} · {open.width} × {open.height} · {formatBytes(open.sizeBytes)}
              </span>
              <button type="button" className="row-icon-button" title="Copy" aria-label="Copy the picture" data-testid="screenshot-copy" onClick={() => void copy(open)}>
                <Copy size={14} />
              </button>
              <button type="button" className="row-icon-button danger" title="Delete" aria-label="Delete the picture" data-testid="screenshot-delete" onClick={() => void remove(open)}>
                <Trash2 size={14} />
              </button>
              <button type="button" className="row-icon-button" title="Close" aria-label="Close" data-testid="screenshot-close" onClick={() => setOpen(null)}>
                <X size={14} />
              </button>
            </figcaption>
          </figure>
        </div>
      )}
    </div>
  );
}
