import "./styles.css";

import { SPLASH_START_MARK } from "./components/splashLayer";

// The page's first frame is the splash index.html draws. The interface's
// script is fetched and run only once that frame is under way, so parsing
// it and rendering every page beneath the splash do not hold it back.
requestAnimationFrame(() => {
  performance.mark(SPLASH_START_MARK);
  import("./main").catch((error) => console.error("the interface did not load:", error));
  // Marks the first frame after the first render, for the start-up benchmark.
  requestAnimationFrame(() => performance.mark("emberwick-first-frame"));
});
