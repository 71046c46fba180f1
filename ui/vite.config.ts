/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

import { bootSplashMarkup } from "./src/components/splashLayer";

// Puts the splash's first look into index.html, so the page's first frame
// needs no script.
function bootSplash(): Plugin {
  return {
    name: "emberwick-boot-splash",
    transformIndexHtml: (html) => html.replace("<!-- boot-splash -->", bootSplashMarkup()),
  };
}

export default defineConfig({
  plugins: [react(), bootSplash()],
  // The development server the shell can load instead of the embedded files.
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    // One style sheet and two scripts: a small one that starts the page
    // once its first frame is drawn, and the interface. The shell serves
    // them from memory.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
