// Token colours of every code editor: the library's default style on the light theme, colours of
// our own on the dark one, where the default's dark blues and purples vanish. Each style applies
// only under its theme, so one extension serves an editor of either.
import { HighlightStyle, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language'
import type { Extension } from '@codemirror/state'
import { tags } from '@lezer/highlight'

const light = HighlightStyle.define(defaultHighlightStyle.specs, { themeType: 'light' })

const dark = HighlightStyle.define(
  [
    { tag: [tags.keyword, tags.controlKeyword, tags.moduleKeyword], color: '#c586c0' },
    { tag: [tags.definitionKeyword, tags.bool, tags.null, tags.atom], color: '#569cd6' },
    { tag: [tags.variableName, tags.propertyName, tags.attributeName], color: '#9cdcfe' },
    { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: '#dcdcaa' },
    { tag: [tags.typeName, tags.className, tags.namespace], color: '#4ec9b0' },
    { tag: [tags.number], color: '#b5cea8' },
    { tag: [tags.string, tags.special(tags.string), tags.regexp], color: '#ce9178' },
    { tag: [tags.comment, tags.lineComment, tags.blockComment], color: '#6a9955', fontStyle: 'italic' },
    { tag: [tags.tagName], color: '#569cd6' },
    { tag: [tags.heading], color: '#569cd6', fontWeight: 'bold' },
    { tag: [tags.meta], color: '#9b9b9b' },
    { tag: [tags.invalid], color: '#f44747' },
  ],
  { themeType: 'dark' },
)

const highlighting: Extension = [syntaxHighlighting(light), syntaxHighlighting(dark)]

export function editorHighlighting(): Extension {
  return highlighting
}

export { light as LIGHT_HIGHLIGHT, dark as DARK_HIGHLIGHT }
