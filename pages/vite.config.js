import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

const here = (p) => fileURLToPath(new URL(p, import.meta.url))

// Two shells: the desktop page (entry "main") and the phone page (entry "mobile"), sharing one
// vendor chunk with Vue and Element Plus.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: here('../dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 2048,
    // The desktop logo stays a file of its own (logo-*.png) whatever its size.
    assetsInlineLimit: (file) => (file.endsWith('/src/assets/logo.png') ? false : undefined),
    rollupOptions: {
      input: { main: here('index.html'), mobile: here('mobile.html') },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})
