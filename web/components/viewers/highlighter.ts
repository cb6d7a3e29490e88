// highlight.js with its full set of languages, registered the first time a code block is coloured:
// building every language's grammar at start-up cost the window tens of milliseconds and memory
// whether or not a Markdown file was ever previewed.
import hljs from 'highlight.js/lib/core'
import type { LanguageFn } from 'highlight.js'

// The packaged language modules are named as the full build registers them.
const definitions = import.meta.glob<LanguageFn>(
  ['../../../node_modules/highlight.js/es/languages/*.js', '!../../../node_modules/highlight.js/es/languages/*.js.js'],
  { eager: true, import: 'default' },
)

let registered = false

export function highlighter(): typeof hljs {
  if (!registered) {
    registered = true
    for (const [file, definition] of Object.entries(definitions)) {
      const name = /([^/]+)\.js$/.exec(file)?.[1]
      if (name) hljs.registerLanguage(name, definition)
    }
  }
  return hljs
}
