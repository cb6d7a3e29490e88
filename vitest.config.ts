import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { i18nFlags } from './vite.config'

export default defineConfig({
  plugins: [vue()],
  define: i18nFlags,
  test: {
    root: 'web',
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    restoreMocks: true,
    // The suites share the machine with native builds; leave room.
    testTimeout: 20000,
  },
})
