import { readFileSync } from 'node:fs'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { precompileMessages } from './web/i18n/precompile'

const here = fileURLToPath(new URL('.', import.meta.url))

// The policy has one source: the native side compiles the same file into its response header.
function contentSecurityPolicy(): string {
  return readFileSync(`${here}config/content-security-policy.txt`, 'utf8').trim()
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')
}

// Puts the policy into the index page's meta element at build time.
function policyMeta(): Plugin {
  return {
    name: 'velto-policy-meta',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace('%VELTO_CSP%', escapeAttribute(contentSecurityPolicy())),
    },
  }
}

// Keeps the built head in the order the shell expects: the application script, then the module
// preload of the Vue chunk, then the one stylesheet. Every other chunk is loaded when first used.
function orderHead(): Plugin {
  return {
    name: 'velto-order-head',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => {
        const tag = /^\s*<(script type="module"|link rel="modulepreload"|link rel="stylesheet")[^>]*>(<\/script>)?\s*$/gm
        const found = html.match(tag) ?? []
        if (found.length === 0) return html
        const rank = (t: string) =>
          t.includes('<script') ? 0 : t.includes('modulepreload') ? (t.includes('/vue-') ? 1 : 2) : 3
        // The entry's own chunk needs no preload of itself.
        const entry = found.find((t) => t.includes('<script'))?.match(/src="([^"]+)"/)?.[1]
        const kept = found.filter((t) => !(entry && t.includes('modulepreload') && t.includes(`href="${entry}"`)))
        const sorted = kept.map((t) => t.trim()).sort((a, b) => rank(a) - rank(b))
        const stripped = html.replace(tag, '').replace(/\n(\s*\n)+/g, '\n')
        return stripped.replace(/\n(\s*)<\/head>/, (_m, space: string) =>
          sorted.map((t) => `\n    ${t}`).join('') + `\n${space}</head>`)
      },
    },
  }
}

// What the Markdown preview's colouring needs to know of highlight.js's languages before it loads
// any: the name each is registered under, in the order the full set registers them; the language
// each name or alias (lower case) stands for, the last registered winning as in the full set; and
// the languages each embeds. Worked out from the packaged modules at the start of a build, so a
// code block loads only its own language and those inside it, and only detection loads them all.
export interface HighlightTable {
  order: string[]
  names: Record<string, string>
  embeds: Record<string, string[]>
}

const HIGHLIGHT_LANGUAGES = `${here}node_modules/highlight.js/es/languages`
const HIGHLIGHT_LANGUAGE = /[\\/]node_modules[\\/]highlight\.js[\\/]es[\\/]languages[\\/]([\w-]+)\.js$/

async function highlightTable(): Promise<HighlightTable> {
  const { default: core } = await import(pathToFileURL(`${here}node_modules/highlight.js/es/core.js`).href)
  const hljs = core.newInstance()
  // The packaged full build's own order: detection settles ties by it.
  const order = [...readFileSync(`${here}node_modules/highlight.js/lib/index.js`, 'utf8').matchAll(/registerLanguage\('([\w-]+)'/g)].map(
    (m) => m[1],
  )
  for (const name of order) hljs.registerLanguage(name, (await import(pathToFileURL(`${HIGHLIGHT_LANGUAGES}/${name}.js`).href)).default)
  const keyOf = new Map<unknown, string>(order.map((name) => [hljs.getLanguage(name), name]))
  const resolve = (name: string) => keyOf.get(hljs.getLanguage(name))
  const names: Record<string, string> = {}
  const embeds: Record<string, string[]> = {}
  for (const name of order) {
    const language = hljs.getLanguage(name)
    for (const alias of [name, ...(language.aliases ?? [])]) {
      const key = resolve(alias)
      if (key) names[alias.toLowerCase()] = key
    }
    const inside = new Set<string>()
    const seen = new Set<unknown>()
    const walk = (value: unknown) => {
      if (!value || typeof value !== 'object' || seen.has(value)) return
      seen.add(value)
      const sub = (value as { subLanguage?: string | string[] }).subLanguage
      // An empty list detects among every language.
      for (const one of Array.isArray(sub) && sub.length === 0 ? order : sub ? [sub].flat() : []) {
        const key = resolve(one)
        if (key && key !== name) inside.add(key)
      }
      Object.values(value).forEach(walk)
    }
    walk(language)
    if (inside.size > 0) embeds[name] = [...inside]
  }
  return { order, names, embeds }
}

// Worked out once for the page's build and each worker's.
let highlightTableOnce: Promise<HighlightTable> | null = null

export function highlightLanguages(): Plugin {
  const id = 'virtual:highlight-languages'
  return {
    name: 'velto-highlight-languages',
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    load: async (resolved) =>
      resolved === `\0${id}` ? `export default ${JSON.stringify(await (highlightTableOnce ??= highlightTable()))}` : undefined,
  }
}

// The libraries, each in a chunk of its own named after it, so the start loads only those the first
// screen needs (Vue) and the others come with the first view that uses them.
const libraryChunks: Array<[name: string | ((match: RegExpExecArray) => string), RegExp]> = [
  ['vue', /[\\/]node_modules[\\/](vue|@vue|pinia|vue-router|vue-i18n|@intlify)[\\/]/],
  [
    'codemirror',
    /[\\/]node_modules[\\/](@codemirror[\\/](state|view|language|commands|search|autocomplete|lint)|@lezer[\\/](common|highlight|lr)|style-mod|w3c-keyname|crelt|@marijn)[\\/]/,
  ],
  // One chunk per language: the CodeMirror support and the parser it wraps, or the stream mode.
  [(m) => `lang-${m[1]}`, /[\\/]node_modules[\\/](?:@codemirror[\\/]lang-|@lezer[\\/])([\w-]+)[\\/]/],
  [(m) => `lang-${m[1]}`, /[\\/]node_modules[\\/]@codemirror[\\/]legacy-modes[\\/]mode[\\/]([\w-]+)\.js$/],
  ['xterm', /[\\/]node_modules[\\/]@xterm[\\/]/],
  // Each highlight.js language apart from the library: a code block loads only its own.
  [(m) => `hljs-${m[1]}`, HIGHLIGHT_LANGUAGE],
  ['hljs', /[\\/]node_modules[\\/]highlight\.js[\\/]/],
  ['marked', /[\\/]node_modules[\\/]marked[\\/]/],
  ['dompurify', /[\\/]node_modules[\\/]dompurify[\\/]/],
]

export function chunkOf(id: string): string | undefined {
  for (const [name, pattern] of libraryChunks) {
    const match = pattern.exec(id)
    if (match) return typeof name === 'string' ? name : name(match)
  }
  return undefined
}

// A chunk of our own code is named after its first module: "SettingsView", not the compiler's
// "SettingsView.vue_vue_type_script_setup_true_lang".
export function chunkFileName(name: string): string {
  return `assets/${name.replace(/\.vue_vue_type.*$/, '').replace(/[^\w-]/g, '-')}-[hash].js`
}

// vue-i18n compile-time switches: composition mode only, no devtools hooks in the product.
export const i18nFlags = {
  __VUE_I18N_FULL_INSTALL__: true,
  __VUE_I18N_LEGACY_API__: false,
  __INTLIFY_PROD_DEVTOOLS__: false,
}

const MESSAGE_TABLE = /[\\/]web[\\/]i18n[\\/](en-US|zh-CN)\.ts$/

// The product ships its messages compiled and leaves the message compiler out: the page no longer
// compiles some five hundred of them, which cost its idle memory over ten MiB. The tables are
// plain data, so the module as built is evaluated here and its table written out compiled.
function precompiledMessages(): Plugin {
  return {
    name: 'velto-precompiled-messages',
    apply: 'build',
    enforce: 'post',
    async transform(code, id) {
      const locale = MESSAGE_TABLE.exec(id)?.[1]
      if (!locale) return undefined
      const { default: table } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`)
      const compiled = JSON.stringify(JSON.stringify(precompileMessages(table, locale)))
      return { code: `export default JSON.parse(${compiled})`, map: null }
    },
  }
}

// The update server named at build time (`-DVELTO_UPDATE_SERVER=https://…`); empty: none.
const updateServer = (process.env.VELTO_UPDATE_SERVER ?? '').trim()
if (updateServer && !/^https:\/\/[^/]+/.test(updateServer)) throw new Error(`VELTO_UPDATE_SERVER must be an https:// address: ${updateServer}`)

export default defineConfig({
  root: 'web',
  base: '/',
  cacheDir: '../node_modules/.vite',
  publicDir: false,
  plugins: [vue(), policyMeta(), orderHead(), highlightLanguages(), precompiledMessages()],
  define: { ...i18nFlags, __INTLIFY_DROP_MESSAGE_COMPILER__: true, __VELTO_UPDATE_SERVER__: JSON.stringify(updateServer) },
  server: { port: 1420, strictPort: true },
  // A worker is named as a chunk is ("codeColours-worker"): no dot before the hash. Workers are
  // modules, so the colouring worker loads each language as a chunk of its own ("hljs-rust").
  worker: {
    format: 'es',
    plugins: () => [highlightLanguages()],
    rollupOptions: {
      output: {
        entryFileNames: (chunk) => chunkFileName(chunk.name),
        // A highlight.js language loaded by the colouring worker is named as in the page's build.
        chunkFileNames: (chunk) => chunkFileName((chunk.facadeModuleId && chunkOf(chunk.facadeModuleId)) || chunk.name),
      },
    },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    chunkSizeWarningLimit: 4096,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: (chunk) => chunkFileName(chunk.name),
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
        manualChunks: chunkOf,
      },
    },
  },
})
