import preact from "@preact/preset-vite";
import { defineConfig, type Plugin } from "vite";

// The host serves the page from its own local scheme, where WebKit refuses
// module scripts and CORS-mode fetches; one classic deferred script loads there.
function classicScript(): Plugin {
  return {
    name: "brrap-classic-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) =>
        html
          .replace(/<script type="module" crossorigin src=/g, "<script defer src=")
          .replace(/<link rel="stylesheet" crossorigin href=/g, '<link rel="stylesheet" href='),
    },
  };
}

export default defineConfig({
  plugins: [preact(), classicScript()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: { output: { format: "iife" } },
  },
  server: { port: 1420, strictPort: true },
});
