import { motion } from "motion/react";
import { useEffect } from "react";

import { ResizeEdges } from "../components/ResizeEdges";
import { TitleBar } from "../components/TitleBar";
import { nativeReady } from "../native";

export function App() {
  useEffect(() => {
    // Listeners register in effects of the components below, which run
    // before this one; events held back by the native side arrive now.
    nativeReady().catch((error) => console.error("native bridge not ready:", error));
  }, []);

  return (
    <div className="app-root">
      <TitleBar />
      <motion.main
        className="main-area"
        data-testid="main-area"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        transition={{ duration: 0.18, ease: "easeOut" }}
      />
      <ResizeEdges />
    </div>
  );
}
