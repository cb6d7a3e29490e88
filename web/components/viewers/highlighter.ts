// highlight.js for the preview's code blocks, each language loaded the first time a block needs it:
// a labelled block loads its own grammar and those it embeds, and only a block left to detection
// loads them all. Building all of them before the first block cost the first preview a noticeable
// pause. Once loaded, every name, alias and detection answers as in the packaged full set.
import core from 'highlight.js/lib/core'
import type { HLJSApi, LanguageFn } from 'highlight.js'
import table from 'virtual:highlight-languages'

const definitions = import.meta.glob<LanguageFn>(
  ['../../../node_modules/highlight.js/es/languages/*.js', '!../../../node_modules/highlight.js/es/languages/*.js.js'],
  { import: 'default' },
)
const loaders = new Map<string, () => Promise<LanguageFn>>()
for (const [file, load] of Object.entries(definitions)) {
  const name = /([^/]+)\.js$/.exec(file)?.[1]
  if (name) loaders.set(name, load)
}

// What highlight.js reads from a block to choose its language.
export interface BlockClasses {
  codeClass: string
  preClass: string
}

const LABEL = /\blang(?:uage)?-([\w-]+)\b/i
const NO_HIGHLIGHT = /^(no-?highlight)$/i

// The languages colouring the block needs, chosen as highlight.js chooses: a "language-" label
// first (an unknown one leaves the block plain), else the first class naming a language or
// turning colouring off; with none, detection among all of them.
export function languagesOf(block: BlockClasses): string[] {
  const classes = `${block.codeClass} ${block.preClass}`
  const label = LABEL.exec(classes)
  if (label) return [table.names[label[1].toLowerCase()]].filter(Boolean)
  for (const name of classes.split(/\s+/)) {
    if (NO_HIGHLIGHT.test(name)) return []
    const language = table.names[name.toLowerCase()]
    if (language) return [language]
  }
  return table.order
}

// The languages of fences labelled so, as a label reads in a block's class ("c++" is C).
export function labelledLanguages(labels: readonly string[]): string[] {
  return labels.map((label) => table.names[/^[\w-]*/.exec(label)![0].toLowerCase()]).filter(Boolean)
}

export class Highlighter {
  readonly hljs: HLJSApi = core.newInstance()
  private readonly registered = new Set<string>()

  constructor() {
    // Detection tries the languages in the full set's order, whatever order they came in.
    this.hljs.configure({ languages: table.order })
  }

  // The library with the languages and those they embed registered.
  async load(names: Iterable<string>): Promise<HLJSApi> {
    const wanted = new Set<string>()
    const add = (name: string) => {
      if (wanted.has(name) || this.registered.has(name) || !loaders.has(name)) return
      wanted.add(name)
      table.embeds[name]?.forEach(add)
    }
    for (const name of names) add(name)
    if (wanted.size === 0) return this.hljs
    const order = table.order.filter((name) => wanted.has(name))
    const loadedFns = await Promise.all(order.map((name) => loaders.get(name)!()))
    order.forEach((name, i) => {
      if (this.registered.has(name)) return
      this.registered.add(name)
      this.hljs.registerLanguage(name, loadedFns[i])
    })
    // Two languages can claim one alias; the one the full set registers last keeps it.
    for (const [alias, name] of Object.entries(table.names))
      if (alias !== name && this.registered.has(name)) this.hljs.registerAliases(alias, { languageName: name })
    return this.hljs
  }
}

// The one the colouring shares: grammars are built once.
let shared: Highlighter | null = null
export const highlighter = (): Highlighter => (shared ??= new Highlighter())
