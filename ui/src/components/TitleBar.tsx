import { Copy, Minus, Square, X } from "lucide-react";
import { useCallback, useEffect, useState, type MouseEvent } from "react";

import { appWindow } from "../native";

const ignore = () => {};

// The page-drawn title bar: the whole strip moves the window, a double click
// maximises or restores it, and the three buttons at the right minimise,
// maximise/restore and close. A failing window operation is ignored.
export function TitleBar() {
  const [maximized, setMaximized] = useState(false);

  const refresh = useCallback(() => {
    appWindow.isMaximized().then(setMaximized, ignore);
  }, []);

  useEffect(() => {
    refresh();
    return appWindow.onResized(refresh);
  }, [refresh]);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || event.detail > 1) return;
    if ((event.target as Element).closest("button, a, input")) return;
    appWindow.startDragging().catch(ignore);
  };

  const onDoubleClick = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest("button, a, input")) return;
    appWindow.internalToggleMaximize().then(refresh, ignore);
  };

  const toggleMaximize = () => {
    const operation = maximized ? appWindow.unmaximize() : appWindow.maximize();
    operation.then(refresh, ignore);
  };

  return (
    <div className="titlebar" data-drag-region onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="titlebar-title">Emberwick Launcher</div>
      <div className="titlebar-buttons">
        <button
          type="button"
          className="titlebar-button"
          aria-label="Minimise"
          data-testid="titlebar-minimize"
          onClick={() => appWindow.minimize().catch(ignore)}
        >
          <Minus size={14} />
        </button>
        <button
          type="button"
          className="titlebar-button"
          aria-label={maximized ? "Restore" : "Maximise"}
          data-testid="titlebar-maximize"
          data-maximized={maximized ? "true" : "false"}
          onClick={toggleMaximize}
        >
          {maximized ? <Copy size={12} /> : <Square size={12} />}
        </button>
        <button
          type="button"
          className="titlebar-button titlebar-close"
          aria-label="Close"
          data-testid="titlebar-close"
          onClick={() => appWindow.close().catch(ignore)}
        >
          <X size={14} />
        </button>
      </div>
    </div>
  );
}
