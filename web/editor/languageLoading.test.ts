// A language's package comes with the first file of that language (a file of its own: the module
// table starts empty, with no language loaded).
import { describe, expect, it, vi } from 'vitest'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { language } from '@codemirror/language'
import { languageEntry, languageExtension } from './languages'

const nameOf = (state: EditorState) => state.facet(language)?.name ?? null
// Stands for what only a coloured text needs (the code editor's parsing ahead).
const extra = EditorState.tabSize.of(7)
const open = (key: string, doc: string) =>
  new EditorView({
    state: EditorState.create({ doc, extensions: languageExtension(key, 'test', extra) }),
    parent: document.createElement('div'),
  })

describe('a language loaded with the first file of it', () => {
  it('shows the text at once and colours it a task after the package has come; the next file of it is coloured at once', async () => {
    const python = languageEntry('py')!
    expect(python.ready()).toBeUndefined()
    const first = open('py', 'def f():\n    return 1\n')
    expect(first.state.doc.line(1).text).toBe('def f():')
    expect([nameOf(first.state), first.state.tabSize]).toEqual([null, 4])

    await python.support()
    // The package is taken in one task and the text coloured in the next.
    expect(nameOf(first.state)).toBeNull()
    await new Promise((resolve) => setTimeout(resolve))
    expect([nameOf(first.state), first.state.tabSize]).toEqual(['python', 7])
    const next = EditorState.create({ doc: 'x = 1', extensions: languageExtension('py', 'test', extra) })
    expect([nameOf(next), next.tabSize]).toEqual(['python', 7])
    first.destroy()
  })

  it('a view closed before its language came is left alone', async () => {
    const view = open('rs', 'fn main() {}')
    const dispatch = vi.spyOn(view, 'dispatch')
    view.destroy()
    await languageEntry('rs')!.support()
    expect(dispatch).not.toHaveBeenCalled()
  })

  it('plain text loads nothing and takes nothing of a language', () => {
    const view = open('txt', 'notes')
    expect([nameOf(view.state), view.state.tabSize]).toEqual([null, 4])
    view.destroy()
  })
})
