// The editor's colours, fixed when an editor is built (its typography follows the settings, see
// preferences).
import { EditorView } from '@codemirror/view'
import type { Extension } from '@codemirror/state'

// One theme per look: each theme built anew adds its own rules to the page's style sheet, and
// every editor opened made the engine restyle the whole page for them.
const themes = new Map<boolean, Extension>()

export function editorTheme(dark: boolean): Extension {
  let theme = themes.get(dark)
  if (!theme) {
    theme = buildTheme(dark)
    themes.set(dark, theme)
  }
  return theme
}

function buildTheme(dark: boolean): Extension {
  const c = dark
    ? {
        bg: '#1e1e1e',
        fg: '#d4d4d4',
        gutterBg: '#252526',
        gutterFg: '#858585',
        gutterBorder: '1px solid #3c3c3c',
        activeLine: 'rgba(42, 45, 46, 0.3)',
        activeGutterBg: '#2a2d2e',
        activeGutterFg: '#cccccc',
        sel: '#264f78',
        selActiveBg: '#2563eb',
        selActiveFg: '#ffffff',
        match: '#1e4a78',
        cursor: '#aeafad',
        foldBg: '#3c3c3c',
        foldBorder: '1px solid #555',
      }
    : {
        bg: '#ffffff',
        fg: '#333333',
        gutterBg: '#f7f7f7',
        gutterFg: '#999',
        gutterBorder: '1px solid #e0e0e0',
        activeLine: 'rgba(213, 210, 209, 0.4)',
        activeGutterBg: '#e8f0fe',
        activeGutterFg: '#333',
        sel: '#bbd5ff',
        selActiveBg: '#93c5fd',
        selActiveFg: '#1e3a8a',
        match: '#d7e8ff',
        cursor: '#333',
        foldBg: '#eee',
        foldBorder: '1px solid #ddd',
      }
  return EditorView.theme(
    {
      '&': { height: '100%', backgroundColor: c.bg, color: c.fg },
      '.cm-scroller': { lineHeight: '1.5' },
      '.cm-gutters': { backgroundColor: c.gutterBg, color: c.gutterFg, borderRight: c.gutterBorder },
      '.cm-activeLine': { backgroundColor: c.activeLine },
      '.cm-activeLineGutter': { backgroundColor: c.activeGutterBg, color: c.activeGutterFg },
      '.cm-selectionBackground, &.cm-focused .cm-selectionBackground, &.cm-focused .cm-content ::selection': {
        backgroundColor: c.sel,
      },
      '.cm-activeLine .cm-selectionBackground, &.cm-focused .cm-activeLine .cm-selectionBackground': {
        backgroundColor: c.selActiveBg,
        color: c.selActiveFg,
      },
      '.cm-selectionMatch': { backgroundColor: c.match },
      '.cm-cursor': { borderLeftColor: c.cursor },
      '.cm-foldPlaceholder': {
        backgroundColor: c.foldBg,
        color: '#999',
        border: c.foldBorder,
        borderRadius: '2px',
        padding: '0 2px',
      },
      '.cm-content': { caretColor: c.cursor },
    },
    { dark },
  )
}
