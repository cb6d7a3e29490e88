import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { ancestorsBelow, findRow, useTreeReveal } from './treeReveal'
import { hasPath } from './treePaths'
import { ROW_HEIGHT } from './windowedRows'

describe('folders above a file', () => {
  it.each([
    { file: '/w/src/lib/x.ts', root: '/w', folders: ['/w/src', '/w/src/lib'] },
    { file: '/w/a.ts', root: '/w', folders: [] },
    // "\" is part of a name, not a separator.
    { file: '/w/back\\slash/a.ts', root: '/w', folders: ['/w/back\\slash'] },
    // A file outside the root stops at the top of its own path.
    { file: '/x/y/a.ts', root: '/w', folders: ['/x', '/x/y'] },
  ])('$file below $root', ({ file, root, folders }) => {
    expect(ancestorsBelow(file, root)).toEqual(folders)
  })
})

describe('revealing entries', () => {
  let disk: FakeDisk
  let ctx: ReturnType<typeof useTestTree>
  const container = ref<HTMLElement | null>(null)

  beforeEach(() => {
    disk = useFakeDisk(['/w/src/lib/x.ts', '/w/src/a.ts', '/w/README.md'])
    ctx = useTestTree('/w')
    document.body.innerHTML = `<div id="tree"><div class="tree-row" data-path="/w/src"></div>
      <div class="tree-row" data-path="/w/src/lib/x.ts"></div></div>`
    container.value = document.getElementById('tree')
  })
  afterEach(() => useTransport(null))

  function setup() {
    const setSelection = vi.fn()
    const rootExpanded = ref(false)
    const activePath = ref('/w/src/lib/x.ts')
    const reveal = useTreeReveal({
      editor: ctx.editor,
      workspace: ctx.workspace,
      container,
      rootExpanded,
      activePath,
      isExpanded: (p) => hasPath(ctx.editor.expandedDirs, p),
      setSelection,
    })
    return { reveal, setSelection, rootExpanded, activePath }
  }

  it('finds a row by its path', () => {
    expect(findRow(container.value, '/w/src/lib/x.ts')?.dataset.path).toBe('/w/src/lib/x.ts')
    expect(findRow(container.value, '/w/src/lib')).toBeNull()
    expect(findRow(null, '/w/src')).toBeNull()
  })

  it('locating the active file opens the root and the closed folders above it, top down, then selects it', async () => {
    const { reveal, setSelection, rootExpanded } = setup()
    const row = findRow(container.value, '/w/src/lib/x.ts') as HTMLElement
    row.scrollIntoView = vi.fn()
    ctx.editor.fileTree = [{ name: 'src', path: '/w/src', is_dir: true, children: null }]
    ctx.editor.expandedDirs = new Set(['/w/src'])
    await reveal.locateActive()
    expect(rootExpanded.value).toBe(true)
    expect([...ctx.editor.expandedDirs]).toEqual(['/w/src', '/w/src/lib'])
    expect(disk.sent('read_dir')).toEqual(['read_dir /w/src/lib'])
    expect(setSelection).toHaveBeenCalledWith(['/w/src/lib/x.ts'], '/w/src/lib/x.ts')
    expect(row.scrollIntoView).toHaveBeenCalledWith({ block: 'center', behavior: 'smooth' })
  })

  it('without an active file nothing changes', async () => {
    const { reveal, setSelection, rootExpanded, activePath } = setup()
    activePath.value = ''
    await reveal.locateActive()
    expect(rootExpanded.value).toBe(false)
    expect(setSelection).not.toHaveBeenCalled()
  })

  describe('a row the windowed list has not rendered', () => {
    const big = Array.from({ length: 3000 }, (_, i) => ({ name: `f${i}`, path: `/w/big/f${i}`, is_dir: false }))

    // The container scrolls like the tree's: rows render where the list is scrolled to, and only there.
    function windowedContainer() {
      document.body.innerHTML = `<div id="tree"><div class="root-row"></div><div class="root-children">
        <div class="tree-row" data-path="/w/big"></div><div class="tree-row" data-path="/w/big/f0"></div></div></div>`
      const el = document.getElementById('tree') as HTMLElement
      const area = el.querySelector('.root-children') as HTMLElement
      let top = 0
      Object.defineProperty(el, 'clientHeight', { value: 20 * ROW_HEIGHT })
      Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = v) })
      el.getBoundingClientRect = () => ({ top: 0 }) as DOMRect
      area.getBoundingClientRect = () => ({ top: ROW_HEIGHT - top }) as DOMRect
      const scrolls: number[] = []
      el.addEventListener('scroll', () => {
        scrolls.push(top)
        const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - 1)
        area.innerHTML = big
          .slice(first, first + 40)
          .map((n) => `<div class="tree-row" data-path="${n.path}"></div>`)
          .join('')
      })
      container.value = el
      return { el, scrolls }
    }

    it.each([
      { name: 'reveal after a create', path: '/w/big/f2999', index: 3000 },
      { name: 'reveal of a row just below the first screen', path: '/w/big/f60', index: 61 },
    ])('$name scrolls to its place, then centres the row', async ({ path, index }) => {
      ctx.editor.fileTree = [{ name: 'big', path: '/w/big', is_dir: true, children: big }]
      ctx.editor.expandedDirs = new Set(['/w/big'])
      const { scrolls } = windowedContainer()
      const scrolled: string[] = []
      const original = HTMLElement.prototype.scrollIntoView
      HTMLElement.prototype.scrollIntoView = function () {
        scrolled.push((this as HTMLElement).dataset.path ?? '')
      }
      try {
        const { reveal, setSelection } = setup()
        await reveal.reveal(path)
        expect(setSelection).toHaveBeenCalledWith([path], path)
        expect(scrolls[0]).toBe(ROW_HEIGHT + index * ROW_HEIGHT - (19 * ROW_HEIGHT) / 2)
        expect(scrolled).toEqual([path])
      } finally {
        HTMLElement.prototype.scrollIntoView = original
      }
    })

    it('a path the tree does not show is selected, nothing is scrolled', async () => {
      ctx.editor.fileTree = [{ name: 'big', path: '/w/big', is_dir: true, children: big }]
      const { scrolls } = windowedContainer()
      const { reveal, setSelection } = setup()
      await reveal.reveal('/w/big/f2999')
      expect(setSelection).toHaveBeenCalled()
      expect(scrolls).toEqual([])
    })
  })
})
