import preact from "@preact/preset-vite";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [preact()],
  build: { outDir: "../dist", emptyOutDir: true },
  server: { port: 1420, strictPort: true },
});
