/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react()],
  // The development server the shell can load instead of the embedded files.
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    // One script bundle, one style sheet: the shell serves them from memory.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
