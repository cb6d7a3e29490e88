// Which language support an editor gets, by the tab's language key (its extension).
import { javascript } from '@codemirror/lang-javascript'
import { vue } from '@codemirror/lang-vue'
import { xml } from '@codemirror/lang-xml'
import { css } from '@codemirror/lang-css'
import { python } from '@codemirror/lang-python'
import { java } from '@codemirror/lang-java'
import { go } from '@codemirror/lang-go'
import { rust } from '@codemirror/lang-rust'
import { sql, StandardSQL } from '@codemirror/lang-sql'
import { markdown } from '@codemirror/lang-markdown'
import { json } from '@codemirror/lang-json'
import { StreamLanguage } from '@codemirror/language'
import type { Extension } from '@codemirror/state'

// Config-like files get one token per line, so they read as a block of string colour.
const wholeLine = StreamLanguage.define<null>({
  name: 'wholeLine',
  token(stream) {
    stream.skipToEnd()
    return 'string'
  },
})

interface LanguageEntry {
  name: string
  build: () => Extension
}

const entry = (name: string, build: () => Extension): LanguageEntry => ({ name, build })

const table: Record<string, LanguageEntry> = {}
function add(keys: string[], e: LanguageEntry) {
  for (const key of keys) table[key] = e
}

add(['js', 'mjs', 'cjs'], entry('javascript', () => javascript()))
add(['jsx'], entry('jsx', () => javascript({ jsx: true })))
add(['ts'], entry('typescript', () => javascript({ typescript: true })))
add(['tsx'], entry('tsx', () => javascript({ typescript: true, jsx: true })))
add(['vue'], entry('vue', () => vue()))
// Tags are not closed as they are typed: the editor adds nothing the user did not type.
add(['html', 'htm'], entry('xml', () => xml({ autoCloseTags: false })))
add(['css', 'scss', 'sass', 'less'], entry('css', () => css()))
add(['py'], entry('python', () => python()))
add(['java'], entry('java', () => java()))
add(['go'], entry('go', () => go()))
add(['rs'], entry('rust', () => rust()))
add(['sql'], entry('sql', () => sql({ dialect: StandardSQL })))
add(['md', 'mdx', 'markdown'], entry('markdown', () => markdown()))
add(['json'], entry('json', () => json()))
add(['sh', 'bash', 'ps1', 'yaml', 'yml', 'toml', 'ini', 'dockerfile'], entry('wholeLine', () => wholeLine))

export function languageEntry(key: string): LanguageEntry | null {
  return table[(key ?? '').toLowerCase()] ?? null
}

// The support for a key, or null for plain text; a support that fails to build is plain text too.
export function languageSupport(key: string): Extension | null {
  const found = languageEntry(key)
  if (!found) return null
  try {
    return found.build()
  } catch (error) {
    console.warn('[CodeEditor] Language extension failed for:', key, error)
    return null
  }
}
