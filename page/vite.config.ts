import preact from "@preact/preset-vite";
import { defineConfig } from "vite";
import { config } from "./package.json";

export default defineConfig({
  plugins: [preact()],
  build: { outDir: "../dist", emptyOutDir: true },
  // The host's development build loads the page from this port; both read it from package.json.
  server: { port: config.devServerPort, strictPort: true },
});
