import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    root: 'web',
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    restoreMocks: true,
  },
})
