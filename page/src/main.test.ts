import { describe, expect, it } from "vitest";

describe("page", () => {
  it("names the product", async () => {
    const source = await import("node:fs").then((fs) => fs.readFileSync(new URL("./main.tsx", import.meta.url), "utf8"));
    expect(source).toContain("Brrap");
  });
});
