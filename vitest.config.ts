import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { highlightLanguages, i18nFlags } from './vite.config'

export default defineConfig({
  plugins: [vue(), highlightLanguages()],
  define: i18nFlags,
  // Caches stay under the root node_modules, never inside web/.
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  test: {
    root: 'web',
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    restoreMocks: true,
    // The suites share the machine with native builds; leave room, past the bound of a wait on a
    // condition (testing/waits.ts), so that a wait that fails says what it waited for.
    testTimeout: 120_000,
    setupFiles: ['testing/waits.ts', 'testing/noServer.ts'],
  },
})
