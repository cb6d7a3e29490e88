// Which language support an editor gets, by the tab's language key (its extension). The one table
// every editor (the code editor, its Markdown and HTML panes, the diff panes) chooses from.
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
import { StreamLanguage, type StreamParser } from '@codemirror/language'
import { shell } from '@codemirror/legacy-modes/mode/shell'
import { powerShell } from '@codemirror/legacy-modes/mode/powershell'
import { yaml } from '@codemirror/legacy-modes/mode/yaml'
import { toml } from '@codemirror/legacy-modes/mode/toml'
import { properties } from '@codemirror/legacy-modes/mode/properties'
import { dockerFile } from '@codemirror/legacy-modes/mode/dockerfile'
import { tags } from '@lezer/highlight'
import type { Extension } from '@codemirror/state'

// A key is a name being defined, as in JSON; "property" alone is a member use, which the highlight
// styles leave uncoloured in code.
const KEY_TAG = tags.definition(tags.propertyName)

// The TOML mode names its keys "property"; they are given the key's tag.
const tomlKeys: StreamParser<unknown> = {
  ...(toml as StreamParser<unknown>),
  token(stream, state) {
    const style = (toml as StreamParser<unknown>).token(stream, state)
    return style === 'property' ? 'key' : style
  },
  tokenTable: { key: KEY_TAG },
}

// An INI value is "quote", which has no tag of its own.
const iniValues: StreamParser<unknown> = { ...(properties as StreamParser<unknown>), tokenTable: { quote: tags.string } }

const streamSupport = (parser: StreamParser<unknown>) => {
  let language: StreamLanguage<unknown> | null = null
  return () => (language ??= StreamLanguage.define(parser))
}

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
add(['html', 'htm', 'xml'], entry('xml', () => xml({ autoCloseTags: false })))
add(['css', 'scss', 'sass', 'less'], entry('css', () => css()))
add(['py'], entry('python', () => python()))
add(['java'], entry('java', () => java()))
add(['go'], entry('go', () => go()))
add(['rs'], entry('rust', () => rust()))
add(['sql'], entry('sql', () => sql({ dialect: StandardSQL })))
add(['md', 'mdx', 'markdown'], entry('markdown', () => markdown()))
add(['json'], entry('json', () => json()))
add(['sh', 'bash'], entry('shell', streamSupport(shell as StreamParser<unknown>)))
add(['ps1'], entry('powershell', streamSupport(powerShell as StreamParser<unknown>)))
add(['yaml', 'yml'], entry('yaml', streamSupport(yaml as StreamParser<unknown>)))
add(['toml'], entry('toml', streamSupport(tomlKeys)))
add(['ini'], entry('ini', streamSupport(iniValues)))
add(['dockerfile'], entry('dockerfile', streamSupport(dockerFile as StreamParser<unknown>)))

export function languageEntry(key: string): LanguageEntry | null {
  return table[(key ?? '').toLowerCase()] ?? null
}

// The support for a key, or null for plain text; a support that fails to build is plain text too.
export function languageSupport(key: string, who = 'CodeEditor'): Extension | null {
  const found = languageEntry(key)
  if (!found) return null
  try {
    return found.build()
  } catch (error) {
    console.warn(`[${who}] Language extension failed for:`, key, error)
    return null
  }
}
