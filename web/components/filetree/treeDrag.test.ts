import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { DRAG_TYPE, readDragPaths, useRootDrop } from './treeDrag'

// A drop event as the browser hands it over: the tree's drag data, if any, and where it landed.
function dragEvent(data: string | undefined, target: Element = document.body) {
  return {
    dataTransfer: { getData: (type: string) => (type === DRAG_TYPE ? (data ?? '') : ''), dropEffect: 'none' },
    target,
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
  } as unknown as DragEvent & { preventDefault: ReturnType<typeof vi.fn> }
}

describe('drag data', () => {
  it.each([
    { name: 'no data of ours', data: undefined, paths: null },
    { name: 'not JSON', data: '/w/a', paths: null },
    { name: 'an empty list', data: '[]', paths: null },
    { name: 'not a list', data: '{"path":"/w/a"}', paths: null },
    { name: 'paths', data: '["/w/a","/w/b"]', paths: ['/w/a', '/w/b'] },
    { name: 'other values become text', data: '[1,null]', paths: ['1', 'null'] },
  ])('$name → $paths', ({ data, paths }) => {
    expect(readDragPaths(dragEvent(data))).toEqual(paths)
  })
})

describe('drops on the root row and blank space', () => {
  // root row, a row, the children area of a folder, and blank space below them
  beforeEach(() => {
    document.body.innerHTML = `<div class="tree-container"><div class="root-row"><span class="name"></span></div>
    <div class="tree-item"><div class="tree-row"><span class="name"></span></div><div class="tree-children"><i class="gap"></i></div></div>
    <div class="blank"></div></div>`
  })
  const at = (selector: string) => document.querySelector(selector) as Element

  function setup() {
    const move = vi.fn()
    return { move, drop: useRootDrop(ref('/w'), move) }
  }

  it.each([
    { name: 'blank space', where: '.blank', moved: true },
    { name: 'a row', where: '.tree-row .name', moved: false },
    { name: 'the root row, which takes the drop itself', where: '.root-row .name', moved: false },
    { name: "a folder's children area, which takes the drop itself", where: '.tree-children .gap', moved: false },
  ])('a drop on $name moves into the workspace: $moved', ({ where, moved }) => {
    const { move, drop } = setup()
    drop.onBlankDrop(dragEvent('["/w/src/a.ts"]', at(where)))
    expect(move.mock.calls).toEqual(moved ? [[['/w/src/a.ts'], '/w']] : [])
  })

  it('the root row takes the drop as a move and drops its highlight; a drop not of ours moves nothing', () => {
    const { move, drop } = setup()
    drop.rootDropHighlight.value = true
    const event = dragEvent('["/w/src/a.ts","/w/src/b.ts"]', at('.root-row .name'))
    drop.onRootDrop(event)
    expect(move.mock.calls).toEqual([[['/w/src/a.ts', '/w/src/b.ts'], '/w']])
    expect(drop.rootDropHighlight.value).toBe(false)
    expect(event.stopPropagation).toHaveBeenCalled()
    drop.onRootDrop(dragEvent('not json', at('.root-row')))
    expect(move).toHaveBeenCalledTimes(1)
  })

  it('blank space accepts a drag only away from the rows', () => {
    const { drop } = setup()
    const overBlank = dragEvent('[]', at('.blank'))
    const overRow = dragEvent('[]', at('.tree-row .name'))
    drop.onBlankDragOver(overBlank)
    drop.onBlankDragOver(overRow)
    expect(overBlank.preventDefault).toHaveBeenCalled()
    expect(overRow.preventDefault).not.toHaveBeenCalled()
  })
})
