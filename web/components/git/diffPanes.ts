// CodeMirror pieces of the two diff panes: one state field per pane that turns the last comparison
// into line and character highlights, the current-hunk mark and the spacers, plus the apply gutter.
import { RangeSet, StateEffect, StateField, type Extension, type Range, type Text } from '@codemirror/state'
import { Decoration, EditorView, GutterMarker, WidgetType, gutter, type DecorationSet } from '@codemirror/view'
import type { CharRange, Gap, LineClass } from './lineDiff'

export const LINE_HEIGHT_ESTIMATE = 19.5

export interface ApplyButton {
  line: number
  index: number
  title: string
}

export interface PaneModel {
  classes: Map<number, LineClass>
  ranges: Map<number, CharRange[]>
  charClass: 'diff-char-removed' | 'diff-char-added'
  gaps: Gap[]
  // Measured spacer heights by gap index; a missing entry uses the estimate.
  heights: Map<number, number>
  current: { start: number; end: number } | null
  buttons: ApplyButton[]
  onApply: (index: number) => void
}

export const emptyModel = (charClass: PaneModel['charClass']): PaneModel => ({
  classes: new Map(),
  ranges: new Map(),
  charClass,
  gaps: [],
  heights: new Map(),
  current: null,
  buttons: [],
  onApply: () => {},
})

export const setPaneModel = StateEffect.define<PaneModel>()

class Spacer extends WidgetType {
  constructor(
    readonly count: number,
    readonly height: number | null,
  ) {
    super()
  }
  override eq(other: Spacer) {
    return other.count === this.count && other.height === this.height
  }
  override toDOM() {
    const el = document.createElement('div')
    el.className = 'diff-ghost-spacer'
    el.setAttribute('aria-hidden', 'true')
    el.style.height = this.height === null ? `${1.5 * this.count}em` : `${this.height}px`
    return el
  }
  override get estimatedHeight() {
    return this.height ?? this.count * LINE_HEIGHT_ESTIMATE
  }
  override get lineBreaks() {
    return this.count
  }
  override ignoreEvent() {
    return true
  }
}

class ApplyMarker extends GutterMarker {
  constructor(
    readonly index: number,
    readonly title: string,
    readonly onApply: (index: number) => void,
  ) {
    super()
  }
  override eq(other: ApplyMarker) {
    return other.index === this.index && other.title === this.title
  }
  override toDOM() {
    const button = document.createElement('button')
    button.className = 'hunk-revert-btn'
    button.textContent = '>>'
    button.title = this.title
    // The press stays with the button: the editor must not move its cursor or start a selection.
    button.addEventListener('mousedown', (event) => {
      event.preventDefault()
      event.stopPropagation()
    })
    button.addEventListener('click', (event) => {
      event.preventDefault()
      event.stopPropagation()
      this.onApply(this.index)
    })
    return button
  }
}

interface PaneDecorations {
  model: PaneModel
  decorations: DecorationSet
  markers: RangeSet<GutterMarker>
}

function build(model: PaneModel, doc: Text): PaneDecorations {
  const ranges: Range<Decoration>[] = []
  const lines = doc.lines
  for (const [n, cls] of model.classes) {
    if (n >= 1 && n <= lines) ranges.push(Decoration.line({ class: cls }).range(doc.line(n).from))
  }
  if (model.current) {
    for (let n = Math.max(1, model.current.start); n <= Math.min(model.current.end, lines); n++) {
      ranges.push(Decoration.line({ class: 'diff-line-current' }).range(doc.line(n).from))
    }
  }
  const mark = Decoration.mark({ class: model.charClass })
  for (const [n, list] of model.ranges) {
    if (n < 1 || n > lines) continue
    const line = doc.line(n)
    for (const [start, end] of list) {
      const from = Math.min(line.from + start, line.to)
      const to = Math.min(line.from + end, line.to)
      if (to > from) ranges.push(mark.range(from, to))
    }
  }
  model.gaps.forEach((gap, k) => {
    const widget = new Spacer(gap.count, model.heights.get(k) ?? null)
    if (gap.afterLine === 0) ranges.push(Decoration.widget({ widget, block: true, side: -1 }).range(0))
    else if (gap.afterLine < lines)
      ranges.push(Decoration.widget({ widget, block: true, side: -1 }).range(doc.line(gap.afterLine + 1).from))
    else ranges.push(Decoration.widget({ widget, block: true, side: 1 }).range(doc.length))
  })
  const markers = model.buttons
    .filter((b) => b.line >= 1 && b.line <= lines)
    .map((b) => new ApplyMarker(b.index, b.title, model.onApply).range(doc.line(b.line).from))
  return { model, decorations: Decoration.set(ranges, true), markers: RangeSet.of(markers, true) }
}

// Rebuilt whenever a new comparison arrives or the pane's own text changes.
export const paneField = StateField.define<PaneDecorations>({
  create: (state) => build(emptyModel('diff-char-added'), state.doc),
  update(value, tr) {
    let model = value.model
    for (const effect of tr.effects) if (effect.is(setPaneModel)) model = effect.value
    return model !== value.model || tr.docChanged ? build(model, tr.state.doc) : value
  },
  provide: (field) => EditorView.decorations.from(field, (v) => v.decorations),
})

export const applyGutter: Extension = gutter({
  class: 'hunk-revert-gutter',
  markers: (view) => view.state.field(paneField).markers,
})

// The height that lines from..to take in a pane, or 0 when they are not all there.
export function linesHeight(view: EditorView, from: number, to: number): number {
  const doc = view.state.doc
  if (from < 1 || from > to || to > doc.lines) return 0
  return view.lineBlockAt(doc.line(to).from).bottom - view.lineBlockAt(doc.line(from).from).top
}

export function diffTheme(dark: boolean): Extension {
  const c = dark
    ? {
        bg: '#1e1e1e',
        fg: '#d4d4d4',
        gutterBg: '#252526',
        gutterFg: '#858585',
        border: '#3c3c3c',
        cursor: '#aeafad',
        sel: '#264f78',
        modified: 'rgba(204, 167, 0, 0.16)',
        added: 'rgba(78, 201, 120, 0.16)',
        removed: 'rgba(244, 71, 71, 0.16)',
        charAdded: 'rgba(78, 201, 120, 0.42)',
        charRemoved: 'rgba(244, 71, 71, 0.42)',
        current: '#3794ff',
        button: '#3794ff',
      }
    : {
        bg: '#ffffff',
        fg: '#333333',
        gutterBg: '#f7f7f7',
        gutterFg: '#999999',
        border: '#e0e0e0',
        cursor: '#333333',
        sel: '#bbd5ff',
        modified: 'rgba(249, 168, 37, 0.16)',
        added: 'rgba(24, 128, 56, 0.12)',
        removed: 'rgba(217, 48, 37, 0.12)',
        charAdded: 'rgba(24, 128, 56, 0.32)',
        charRemoved: 'rgba(217, 48, 37, 0.32)',
        current: '#0066cc',
        button: '#0066cc',
      }
  return EditorView.theme(
    {
      '&': { height: '100%', backgroundColor: c.bg, color: c.fg },
      '.cm-scroller': { lineHeight: '1.5' },
      '.cm-gutters': { backgroundColor: c.gutterBg, color: c.gutterFg, borderRight: `1px solid ${c.border}` },
      '.cm-content': { caretColor: c.cursor },
      '.cm-cursor': { borderLeftColor: c.cursor },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: c.sel },
      '.diff-line-modified': { backgroundColor: c.modified },
      '.diff-line-added': { backgroundColor: c.added },
      '.diff-line-removed': { backgroundColor: c.removed },
      '.diff-char-added': { backgroundColor: c.charAdded, borderRadius: '2px' },
      '.diff-char-removed': { backgroundColor: c.charRemoved, borderRadius: '2px', textDecoration: 'line-through' },
      '.diff-line-current': { boxShadow: `inset 3px 0 0 ${c.current}` },
      '.diff-ghost-spacer': {
        pointerEvents: 'none',
        backgroundImage: `repeating-linear-gradient(-45deg, transparent 0 6px, ${c.border} 6px 7px)`,
        opacity: '0.6',
      },
      '.hunk-revert-gutter': { width: '24px' },
      '.hunk-revert-gutter .cm-gutterElement': {
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: '0',
      },
      '.hunk-revert-btn': {
        padding: '0 2px',
        border: 'none',
        borderRadius: '3px',
        background: 'transparent',
        color: c.button,
        font: "bold 10px Consolas, 'Courier New', monospace",
        lineHeight: '14px',
        cursor: 'pointer',
      },
      '.hunk-revert-btn:hover': { backgroundColor: c.sel },
    },
    { dark },
  )
}
