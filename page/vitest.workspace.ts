import { playwright } from "@vitest/browser/providers";
import { defineWorkspace } from "vitest/config";

// Playwright gives the test runner's own page 30 s to load. On a machine
// busy with other suites beside this one (a full `make test` on every
// release at once) Vite's first transforms take longer than that, and the
// run fails before a test starts: that page gets two minutes.
const openBrowserPage = playwright.prototype.openBrowserPage;
playwright.prototype.openBrowserPage = async function (...args: Parameters<typeof openBrowserPage>) {
  const page = await openBrowserPage.apply(this, args);
  page.setDefaultNavigationTimeout(120_000);
  return page;
};

const asRoot = process.getuid?.() === 0;

export default defineWorkspace([
  {
    extends: "./vite.config.ts",
    test: { name: "logic", include: ["src/**/*.test.ts"], exclude: ["src/**/*.browser.test.*"], environment: "node" },
  },
  {
    extends: "./vite.config.ts",
    test: {
      name: "components",
      include: ["src/**/*.browser.test.{ts,tsx}"],
      browser: {
        enabled: true,
        headless: true,
        provider: "playwright",
        name: "chromium",
        screenshotFailures: false,
        // The page's own server settings hold its development port fixed;
        // the test server starts at vitest's usual port and takes the next
        // free one when another run on the machine has it.
        api: { strictPort: false },
        providerOptions: {
          launch: {
            // Debian's own build; the registry's browser downloads are not used.
            executablePath: "/usr/bin/chromium",
            args: [
              "--disable-gpu",
              "--no-first-run",
              "--disable-background-networking",
              "--disable-component-update",
              "--disable-sync",
              ...(asRoot ? ["--no-sandbox"] : []),
            ],
          },
        },
      },
    },
  },
]);
