// The splash's first look (background, glow, growing bar and drips), shared
// by the page that index.html shows before any script runs and by the
// SplashScreen that takes it over once the interface has loaded.

// Left position (%), delay (s), length (px) and width (px) of each drip.
export const DRIPS: [number, number, number, number][] = [
  [8, 0, 60, 6],
  [17, 0.15, 90, 4],
  [28, 0.05, 50, 8],
  [38, 0.22, 110, 5],
  [49, 0.1, 75, 7],
  [58, 0.18, 95, 4],
  [67, 0.08, 60, 6],
  [76, 0.25, 85, 5],
  [85, 0.12, 70, 7],
  [93, 0.2, 55, 4],
];

export const BOOT_SPLASH_ID = "boot-splash";

// Marked on the frame the splash first appears; every later step of the
// splash is timed from it.
export const SPLASH_START_MARK = "emberwick-splash-drip";

// The layer index.html carries, so the page's first frame is the splash
// itself rather than an empty window waiting for the interface's script.
export function bootSplashMarkup(): string {
  const drips = DRIPS.map(
    ([left, delay, length, width]) =>
      `<div class="splash-drip" style="left: ${left}%; width: ${width}px; --drip-length: ${length}px; ` +
      `animation-delay: ${delay}s"></div>`,
  ).join("");
  return (
    `<div id="${BOOT_SPLASH_ID}" class="splash" aria-hidden="true">` +
    `<div class="splash-glow"></div><div class="splash-bar"></div>${drips}</div>`
  );
}

// How long the splash has been on screen, in milliseconds: since the layer
// of index.html was first drawn when it is still there, else nothing (the
// splash starts now, and its start is marked now).
export function splashAge(): number {
  const starts = performance.getEntriesByName(SPLASH_START_MARK);
  if (document.getElementById(BOOT_SPLASH_ID) && starts.length > 0) {
    return Math.max(0, performance.now() - starts[starts.length - 1].startTime);
  }
  performance.mark(SPLASH_START_MARK);
  return 0;
}

// The layer of index.html goes in the same frame as the SplashScreen that
// replaces it appears.
export function removeBootSplash() {
  document.getElementById(BOOT_SPLASH_ID)?.remove();
}
