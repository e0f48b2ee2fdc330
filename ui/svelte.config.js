import { vitePreprocess } from "@sveltejs/vite-plugin-svelte";

export default {
  // TypeScript in components is stripped by Vite's own transform.
  preprocess: vitePreprocess(),
  compilerOptions: {
    runes: true,
  },
};
