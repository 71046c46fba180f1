import type { MouseEvent } from "react";

import { appWindow, type ResizeDirection } from "../native";

// The window has no system frame, so thin regions along its edges start a
// resize when pressed.
const EDGES: { direction: ResizeDirection; className: string }[] = [
  { direction: "North", className: "edge-n" },
  { direction: "South", className: "edge-s" },
  { direction: "East", className: "edge-e" },
  { direction: "West", className: "edge-w" },
  { direction: "NorthEast", className: "edge-ne" },
  { direction: "NorthWest", className: "edge-nw" },
  { direction: "SouthEast", className: "edge-se" },
  { direction: "SouthWest", className: "edge-sw" },
];

export function ResizeEdges() {
  const start = (direction: ResizeDirection) => (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    appWindow.startResizeDragging(direction).catch(() => {});
  };
  return (
    <>
      {EDGES.map(({ direction, className }) => (
        <div key={direction} className={`resize-edge ${className}`} onMouseDown={start(direction)} />
      ))}
    </>
  );
}
