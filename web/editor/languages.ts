// Which language support an editor gets, by the tab's language key (its extension). The one table
// every editor (the code editor, its Markdown and HTML panes, the diff panes) chooses from. Each
// language's package is loaded the first time a file of that language is shown: the editor shows
// the text at once and colours it once the package has come.
import { Compartment, type Extension } from '@codemirror/state'
import { StreamLanguage, type StreamParser } from '@codemirror/language'
import { ViewPlugin } from '@codemirror/view'
import { tags } from '@lezer/highlight'
import { nextTask } from '../utils/tasks'

// A key is a name being defined, as in JSON; "property" alone is a member use, which the highlight
// styles leave uncoloured in code.
const KEY_TAG = tags.definition(tags.propertyName)

// The TOML mode names its keys "property"; they are given the key's tag.
const tomlKeys = (toml: StreamParser<unknown>): StreamParser<unknown> => ({
  ...toml,
  token(stream, state) {
    const style = toml.token(stream, state)
    return style === 'property' ? 'key' : style
  },
  tokenTable: { key: KEY_TAG },
})

// An INI value is "quote", which has no tag of its own.
const iniValues = (properties: StreamParser<unknown>): StreamParser<unknown> => ({
  ...properties,
  tokenTable: { quote: tags.string },
})

const stream = (parser: unknown) => StreamLanguage.define(parser as StreamParser<unknown>)

export interface LanguageEntry {
  name: string
  // The support once its package has come, built once; null when loading or building it failed
  // (the next file of the language tries again).
  support: (who?: string) => Promise<Extension | null>
  // The support if it has come already, else undefined.
  ready: () => Extension | undefined
  // Whether a view has been coloured with it yet.
  used: boolean
}

function entry(name: string, load: () => Promise<Extension>): LanguageEntry {
  let ready: Extension | undefined
  let coming: Promise<Extension | null> | null = null
  const support = (who = 'CodeEditor') =>
    (coming ??= load().then(
      (built) => (ready = built),
      (error) => {
        console.warn(`[${who}] Language extension failed for:`, name, error)
        coming = null
        return null
      },
    ))
  return { name, support, ready: () => ready, used: false }
}

const table: Record<string, LanguageEntry> = {}
function add(keys: string[], e: LanguageEntry) {
  for (const key of keys) table[key] = e
}

const javascript = () => import('@codemirror/lang-javascript').then((m) => m.javascript)
add(
  ['js', 'mjs', 'cjs'],
  entry('javascript', async () => (await javascript())()),
)
add(
  ['jsx'],
  entry('jsx', async () => (await javascript())({ jsx: true })),
)
add(
  ['ts'],
  entry('typescript', async () => (await javascript())({ typescript: true })),
)
add(
  ['tsx'],
  entry('tsx', async () => (await javascript())({ typescript: true, jsx: true })),
)
add(
  ['vue'],
  entry('vue', async () => (await import('@codemirror/lang-vue')).vue()),
)
// Tags are not closed as they are typed: the editor adds nothing the user did not type.
add(
  ['html', 'htm', 'xml'],
  entry('xml', async () => (await import('@codemirror/lang-xml')).xml({ autoCloseTags: false })),
)
add(
  ['css', 'scss', 'sass', 'less'],
  entry('css', async () => (await import('@codemirror/lang-css')).css()),
)
add(
  ['py'],
  entry('python', async () => (await import('@codemirror/lang-python')).python()),
)
add(
  ['java'],
  entry('java', async () => (await import('@codemirror/lang-java')).java()),
)
add(
  ['go'],
  entry('go', async () => (await import('@codemirror/lang-go')).go()),
)
add(
  ['rs'],
  entry('rust', async () => (await import('@codemirror/lang-rust')).rust()),
)
add(
  ['sql'],
  entry('sql', async () => {
    const { sql, StandardSQL } = await import('@codemirror/lang-sql')
    return sql({ dialect: StandardSQL })
  }),
)
add(
  ['md', 'mdx', 'markdown'],
  entry('markdown', async () => (await import('@codemirror/lang-markdown')).markdown()),
)
add(
  ['json'],
  entry('json', async () => (await import('@codemirror/lang-json')).json()),
)
add(
  ['sh', 'bash'],
  entry('shell', async () => stream((await import('@codemirror/legacy-modes/mode/shell')).shell)),
)
add(
  ['ps1'],
  entry('powershell', async () => stream((await import('@codemirror/legacy-modes/mode/powershell')).powerShell)),
)
add(
  ['yaml', 'yml'],
  entry('yaml', async () => stream((await import('@codemirror/legacy-modes/mode/yaml')).yaml)),
)
add(
  ['toml'],
  entry('toml', async () =>
    stream(tomlKeys((await import('@codemirror/legacy-modes/mode/toml')).toml as StreamParser<unknown>)),
  ),
)
add(
  ['ini'],
  entry('ini', async () =>
    stream(iniValues((await import('@codemirror/legacy-modes/mode/properties')).properties as StreamParser<unknown>)),
  ),
)
add(
  ['dockerfile'],
  entry('dockerfile', async () => stream((await import('@codemirror/legacy-modes/mode/dockerfile')).dockerFile)),
)

export function languageEntry(key: string): LanguageEntry | null {
  return table[(key ?? '').toLowerCase()] ?? null
}

// The support for a key, or null for plain text; a support that fails to load or build is plain
// text too.
export async function languageSupport(key: string, who = 'CodeEditor'): Promise<Extension | null> {
  return (await languageEntry(key)?.support(who)) ?? null
}

// The package of a key's language, waited for at most `mostMs` (it is loading beside the file's
// read), so that a view built after it is coloured in its first paint.
// Null when there is nothing to wait for.
export function languageArrival(key: string, mostMs: number): Promise<void> | null {
  const found = languageEntry(key)
  if (!found || found.ready()) return null
  let timer: ReturnType<typeof setTimeout> | undefined
  const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, mostMs)))
  return Promise.race([found.support().then(() => undefined), waited]).finally(() => clearTimeout(timer))
}

// A view's language as one extension: the support at once when its package has come already, else
// plain text until it has, then the support (with `extra`, which only a coloured text needs).
// `inPieces`: the first view of the language shows its text in one task and colours it in the
// next, as a view that builds more than its editor on its first open (a preview) wants: a
// grammar's first parse and its first coloured paint cost as much as the rest of the view.
export function languageExtension(key: string, who = 'CodeEditor', extra: Extension = [], inPieces = true): Extension {
  const found = languageEntry(key)
  if (!found) return []
  const ready = found.ready()
  if (ready && (found.used || !inPieces)) {
    found.used = true
    return [ready, extra]
  }
  const slot = new Compartment()
  const arrival = ViewPlugin.define((view) => {
    let live = true
    // The package arrives in one task and the text is coloured by it in the next.
    void found.support(who).then(async (support) => {
      await nextTask()
      if (!live || !support) return
      view.dispatch({ effects: slot.reconfigure([support, extra]) })
      found.used = true
    })
    return { destroy: () => void (live = false) }
  })
  return [slot.of([]), arrival]
}
