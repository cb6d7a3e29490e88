// Showing an entry: select it and scroll its row into view; locating the active file also opens
// the folders above it.
import { nextTick, type Ref } from 'vue'
import type { EditorStore } from './treeContext'
import { parentOf, pathKey, samePath, visiblePaths } from './treePaths'
import { ROW_HEIGHT } from './windowedRows'

// Frames a scrolled windowed list is given to render the row asked for.
const RENDER_FRAMES = 5

export function findRow(container: HTMLElement | null, path: string): HTMLElement | null {
  const key = pathKey(path)
  const rows = container?.querySelectorAll<HTMLElement>('.tree-row[data-path]') ?? []
  for (const row of rows) if (pathKey(row.dataset.path ?? '') === key) return row
  return null
}

// The folders between the root and a file, top down, the root itself left out.
export function ancestorsBelow(file: string, root: string): string[] {
  const ancestors: string[] = []
  let current = parentOf(file)
  while (current && !samePath(current, root)) {
    ancestors.unshift(current)
    const up = parentOf(current)
    if (!up || up === current) break
    current = up
  }
  return ancestors
}

export interface RevealOptions {
  editor: EditorStore
  workspace: Readonly<Ref<string>>
  container: Ref<HTMLElement | null>
  rootExpanded: Ref<boolean>
  activePath: Readonly<Ref<string>>
  isExpanded: (path: string) => boolean
  setSelection: (paths: string[], anchor?: string) => void
}

export function useTreeReveal(options: RevealOptions) {
  const { editor, container } = options

  // A large folder renders only the rows near the viewport: a row outside them
  // is first brought near by scrolling to where its place in display order puts it, and centred
  // once the windowed list has rendered it.
  async function scrollToRow(path: string): Promise<HTMLElement | null> {
    const el = container.value
    const area = el?.querySelector<HTMLElement>('.root-children')
    if (!el || !area) return null
    const index = visiblePaths(editor.fileTree, options.isExpanded).findIndex((p) => samePath(p, path))
    if (index < 0) return null
    const areaTop = area.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop
    el.scrollTop = Math.max(0, areaTop + index * ROW_HEIGHT - (el.clientHeight - ROW_HEIGHT) / 2)
    el.dispatchEvent(new Event('scroll'))
    for (let frame = 0; frame < RENDER_FRAMES; frame++) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
      await nextTick()
      const row = findRow(el, path)
      if (row) return row
    }
    return null
  }

  async function showRow(path: string) {
    await nextTick()
    const row = findRow(container.value, path) ?? (await scrollToRow(path))
    row?.scrollIntoView({ block: 'center', behavior: 'smooth' })
  }

  async function reveal(path: string) {
    options.setSelection([path], path)
    await showRow(path)
  }

  async function locateActive() {
    const file = options.activePath.value
    const root = options.workspace.value
    if (!file || !root) return
    options.rootExpanded.value = true
    for (const dir of ancestorsBelow(file, root)) {
      if (options.isExpanded(dir)) continue
      editor.expandedDirs = new Set([...editor.expandedDirs, dir])
      await editor.loadChildren(dir)
    }
    await reveal(file)
  }

  return { reveal, showRow, locateActive }
}
