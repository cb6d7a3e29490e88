// The editor's own line commands, each one transaction and so one undo step.
import type { Command } from '@codemirror/view'

export const duplicateLines: Command = (view) => {
  const { state } = view
  const sel = state.selection.main
  const firstLine = state.doc.lineAt(sel.from)
  const lastLine = sel.empty ? firstLine : state.doc.lineAt(sel.to)
  const block = state.doc.sliceString(firstLine.from, lastLine.to) + '\n'
  view.dispatch({ changes: { from: firstLine.from, insert: block }, scrollIntoView: true, userEvent: 'input.copyline' })
  return true
}

export const deleteLine: Command = (view) => {
  const { state } = view
  const line = state.doc.lineAt(state.selection.main.head)
  let from = line.from
  let to = line.to
  if (line.number < state.doc.lines) to += 1
  else if (line.number > 1) from -= 1
  view.dispatch({ changes: { from, to }, scrollIntoView: true, userEvent: 'delete.line' })
  return true
}

function moveLine(up: boolean): Command {
  return (view) => {
    const { state } = view
    const sel = state.selection.main
    const line = state.doc.lineAt(sel.head)
    if (up ? line.number === 1 : line.number === state.doc.lines) return true
    const other = state.doc.line(up ? line.number - 1 : line.number + 1)
    const shift = (other.length + 1) * (up ? -1 : 1)
    const clamp = (n: number) => Math.min(Math.max(n, 0), state.doc.length)
    view.dispatch({
      changes: up
        ? { from: other.from, to: line.to, insert: `${line.text}\n${other.text}` }
        : { from: line.from, to: other.to, insert: `${other.text}\n${line.text}` },
      selection: { anchor: clamp(sel.anchor + shift), head: clamp(sel.head + shift) },
      scrollIntoView: true,
      userEvent: 'move.line',
    })
    return true
  }
}

export const moveLineUp = moveLine(true)
export const moveLineDown = moveLine(false)
