import { defineConfig } from 'vitest/config'

// End-to-end tests: real Chromium against the real service harness on 127.0.0.1.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.js'],
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
})
