import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";
import { defineConfig } from "vitest/config";

// The document is served by the program itself from a custom scheme, under a CSP of
// "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:".
// So: root-relative asset paths, no inline scripts, and no assets inlined as data: URLs
// (fonts fall under default-src, which does not allow data:).
export default defineConfig({
  base: "/",
  plugins: [svelte(), svelteTesting()],
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    // The style sheet's own test reads its text.
    css: { include: [/app\.css/] },
  },
});
