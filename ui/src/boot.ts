import "./styles.css";

import { SPLASH_START_MARK } from "./components/splashLayer";

// The page's first frame is the splash index.html draws. The interface's
// script is fetched and run only once that frame is out, so parsing it and
// rendering every page beneath the splash hold back neither that frame nor
// the mark that times it.
requestAnimationFrame(() => {
  performance.mark(SPLASH_START_MARK);
  requestAnimationFrame(() => {
    // The first frame after the first render, for the start-up benchmark.
    performance.mark("emberwick-first-frame");
    import("./main").catch((error) => console.error("the interface did not load:", error));
  });
});
