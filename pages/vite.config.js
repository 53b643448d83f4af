import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

const here = (p) => fileURLToPath(new URL(p, import.meta.url))

// Two builds into one folder: the desktop page (entry "main", with the component kit) and then, with
// --mode phone, the phone page (entry "mobile"). The phone page has its own copy of Vue, trimmed to
// what it uses, so that a phone's first visit stays small; it shares no chunk with the desktop page.
export default defineConfig(({ mode }) => {
  const phone = mode === 'phone'
  return {
    plugins: [vue()],
    base: '/',
    // The phone page is all <script setup>: Vue's options API can go.
    define: phone ? { __VUE_OPTIONS_API__: 'false' } : {},
    build: {
      outDir: here('../dist'),
      emptyOutDir: !phone,
      chunkSizeWarningLimit: 2048,
      // The desktop logo stays a file of its own (logo-*.png) whatever its size.
      assetsInlineLimit: (file) => (file.endsWith('/src/assets/logo.png') ? false : undefined),
      rollupOptions: {
        input: phone ? { mobile: here('mobile.html') } : { main: here('index.html') },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.js'],
    },
  }
})
