// Prints the page's stored size, its JavaScript and CSS compressed with Brotli
// as the host embeds them, as a row of the benchmark table.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const budget = 30 * 1024;
const assets = new URL("../../dist/assets/", import.meta.url).pathname;
const stored = readdirSync(assets)
  .filter((name) => /\.(js|css)$/.test(name))
  .map((name) =>
    brotliCompressSync(readFileSync(join(assets, name)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  )
  .reduce((sum, size) => sum + size, 0);

console.log(`| page size | JS+CSS Brotli bytes | ${stored} | ${budget} | ${(stored / budget).toFixed(2)} |`);
