import { describe, expect, it } from 'vitest'
import { EditorState } from '@codemirror/state'
import { ensureSyntaxTree, type HighlightStyle } from '@codemirror/language'
import { highlightTree } from '@lezer/highlight'
import { DARK_HIGHLIGHT, LIGHT_HIGHLIGHT } from './highlight'
import { languageEntry, languageSupport } from './languages'
import { FUTURE_LANGUAGES, LANGUAGE_GROUPS } from '../components/settings/sections'

// The colour each class of a style gives.
function colours(style: HighlightStyle): Map<string, string> {
  const map = new Map<string, string>()
  for (const rule of style.module!.getRules().split('\n')) {
    const m = rule.match(/^\.(\S+)\s*\{[^}]*color:\s*([^;}]+)/)
    if (m) map.set(m[1], m[2].trim())
  }
  return map
}

// The colour the style draws a piece of the text in (null: none).
async function colourOf(language: string, doc: string, piece: string, style: HighlightStyle): Promise<string | null> {
  const state = EditorState.create({ doc, extensions: (await languageSupport(language))! })
  const tree = ensureSyntaxTree(state, doc.length, 5000)!
  const from = doc.indexOf(piece)
  expect(from, piece).toBeGreaterThanOrEqual(0)
  const classes: string[] = []
  highlightTree(tree, style, (start, end, cls) => {
    if (start <= from && end >= from + piece.length) classes.push(...cls.split(' '))
  })
  const table = colours(style)
  return classes.map((c) => table.get(c)).find((c) => c !== undefined) ?? null
}

// Each file type the languages page lists as coloured: its comments, strings, keys and keywords
// each in a colour of their own, on both themes (all of a YAML file once came out in one colour).
describe('token colours of the configuration and script languages', () => {
  const cases = [
    {
      language: 'yaml',
      doc: '# a comment\nname: "quoted"\nenabled: true\n',
      comment: '# a comment',
      string: '"quoted"',
      key: 'name',
      keyword: 'true',
    },
    {
      language: 'yml',
      doc: '# a comment\nname: plain words\nlist:\n  - "item"\n',
      comment: '# a comment',
      string: '"item"',
      key: 'name',
    },
    {
      language: 'sh',
      doc: '# a comment\nif [ -n "$HOME" ]; then echo "hi"; fi\n',
      comment: '# a comment',
      string: '"hi"',
      keyword: 'if',
    },
    {
      language: 'bash',
      doc: '# a comment\nexport NAME="x"\nfor f in *; do :; done\n',
      comment: '# a comment',
      string: '"x"',
      keyword: 'for',
    },
    {
      language: 'toml',
      doc: '# a comment\ntitle = "TOML"\n[owner]\nenabled = true\n',
      comment: '# a comment',
      string: '"TOML"',
      key: 'title',
      keyword: 'true',
    },
    {
      language: 'ini',
      doc: '; a comment\n[section]\nname=value\n',
      comment: '; a comment',
      string: 'value',
      key: 'name',
    },
    {
      language: 'ps1',
      doc: '# a comment\n$name = "quoted"\nif ($name) { Write-Host $name }\n',
      comment: '# a comment',
      string: '"quoted"',
      keyword: 'if',
    },
    {
      language: 'dockerfile',
      doc: '# a comment\nFROM debian\nRUN echo "hi"\n',
      comment: '# a comment',
      string: '"hi"',
      keyword: 'FROM',
    },
  ]
  const themes = [
    ['light', LIGHT_HIGHLIGHT],
    ['dark', DARK_HIGHLIGHT],
  ] as const
  it.each(cases.flatMap((c) => themes.map(([theme, style]) => ({ ...c, theme, style }))))(
    '$language on the $theme theme',
    async ({ language, doc, style, ...pieces }) => {
      const kinds = (['comment', 'string', 'key', 'keyword'] as const).filter(
        (kind) => pieces[kind as keyof typeof pieces] !== undefined,
      )
      const colours = await Promise.all(
        kinds.map((kind) => colourOf(language, doc, pieces[kind as keyof typeof pieces] as string, style)),
      )
      const shown = Object.fromEntries(kinds.map((kind, i) => [kind, colours[i]]))
      for (const [kind, colour] of Object.entries(shown)) expect(colour, kind).not.toBeNull()
      expect(new Set(Object.values(shown)).size, JSON.stringify(shown)).toBe(Object.keys(shown).length)
    },
  )
})

// The languages page tells the truth: every tag it lists as coloured has a language, none twice,
// and none of those it lists as coming later has one yet.
describe('the languages page', () => {
  const listed = LANGUAGE_GROUPS.flatMap((group) => group.tags).map((tag) => tag.replace(' ✓', '').toLowerCase())
  it('lists each file type once', () => {
    const all = [...listed, ...FUTURE_LANGUAGES]
    expect(all.filter((tag, i) => all.indexOf(tag) !== i)).toEqual([])
  })
  it.each(listed)('%s is coloured', (tag) => expect(languageEntry(tag)).not.toBeNull())
  it.each(FUTURE_LANGUAGES)('%s is not yet', (tag) => expect(languageEntry(tag)).toBeNull())
})
