// What the tree marks as left out: folders excluded in the settings, and the entries of the
// .gitignore at the top of the repository, which the Git items of the menu add to and remove from.
import { ref, type Ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { useGitStore } from '../../stores/git'
import type { useSettingsStore } from '../../stores/settings'

type SettingsStore = ReturnType<typeof useSettingsStore>

// The native side's white space: the characters it trims from a line and escapes in a name.
const BLANK = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u

// A line without the blanks before it and the unescaped ones after it.
function trimLine(line: string): string {
  const chars = [...line]
  let start = 0
  while (start < chars.length && BLANK.test(chars[start])) start++
  let end = chars.length
  while (end > start && BLANK.test(chars[end - 1])) {
    let slashes = 0
    while (end - 2 - slashes >= start && chars[end - 2 - slashes] === '\\') slashes++
    if (slashes % 2 === 1) break
    end--
  }
  return chars.slice(start, end).join('')
}

// The entries of a .gitignore text: trimmed lines, neither empty nor comments.
export function parseGitignore(content: string): Set<string> {
  return new Set(
    content
      .split('\n')
      .map(trimLine)
      .filter((l) => l !== '' && !l.startsWith('#')),
  )
}

// The pattern that names this path and nothing else, as the native side writes it: wildcards and
// back slashes escaped, a leading "#" or "!" too, and blanks at either end.
export function gitignorePattern(rel: string): string {
  const chars = [...rel]
  let start = 0
  while (start < chars.length && BLANK.test(chars[start])) start++
  let end = chars.length
  while (end > start && BLANK.test(chars[end - 1])) end--
  const special = (c: string, i: number) => '\\*?['.includes(c) || (i === 0 && (c === '#' || c === '!'))
  return chars.map((c, i) => (i < start || i >= end || special(c, i) ? `\\${c}` : c)).join('')
}

// A path as .gitignore names it: relative to the folder the file lies in ("\" stays a character
// of a name).
export function relativePath(top: string, path: string): string {
  return path.replace(top, '').replace(/^\//, '')
}

export function isListed(entries: Set<string>, top: string, path: string): boolean {
  const pattern = gitignorePattern(relativePath(top, path))
  return entries.has(pattern) || entries.has(`${pattern}/`)
}

export interface ExclusionOptions {
  settings: SettingsStore
  workspace: Readonly<Ref<string>>
  selection: Readonly<Ref<string[]>>
  setSelection: (paths: string[], anchor?: string) => void
  closeMenu: () => void
  refreshTree: () => Promise<void>
}

export function useTreeExclusions(options: ExclusionOptions) {
  const { settings, workspace } = options
  const inGitRepo = ref(false)
  const gitignoreEntries = ref<Set<string>>(new Set())
  // The top of the work tree, which lies above the workspace when a sub-folder of a repository
  // is open; the entries are relative to it.
  const ignoreTop = ref('')

  // A folder listed itself is taken off the list; one that is only inside an excluded folder is
  // listed itself, so it stays out when that folder comes back.
  function toggleExclude(node: FileNode) {
    options.closeMenu()
    if (settings.isExcludedItself(node.path)) settings.removeExcludedPath(node.path)
    else settings.addExcludedPath(node.path)
  }

  function bulkExclude() {
    options.closeMenu()
    for (const path of options.selection.value) settings.addExcludedPath(path)
    options.setSelection([], '')
  }

  function isGitignored(node: FileNode): boolean {
    return isListed(gitignoreEntries.value, ignoreTop.value || workspace.value, node.path)
  }

  async function checkRepo() {
    if (!workspace.value) {
      inGitRepo.value = false
      return
    }
    const res = await api.git.isRepo(workspace.value)
    inGitRepo.value = res.ok && res.data === true
  }

  async function readGitignore() {
    const current = workspace.value
    if (!current) {
      gitignoreEntries.value = new Set()
      return
    }
    let top = current
    let entries = new Set<string>()
    try {
      const root = await api.git.repoRoot(current)
      if (root.ok && typeof root.data === 'string' && root.data !== '') top = root.data
      const res = await api.fs.readFile(`${top}/.gitignore`)
      const content = (res.data as unknown as { content?: string } | undefined)?.content
      if (res.ok && typeof content === 'string') entries = parseGitignore(content)
    } catch {
      entries = new Set()
    }
    // Another workspace opened meanwhile reads its own.
    if (workspace.value !== current) return
    ignoreTop.value = top
    gitignoreEntries.value = entries
  }

  async function gitignoreItem(node: FileNode, add: boolean) {
    options.closeMenu()
    const res = add
      ? await api.git.addToGitignore(workspace.value, node.path)
      : await api.git.removeFromGitignore(workspace.value, node.path)
    if (!res.ok) console.warn('[FileTree] .gitignore change failed:', res.error)
    void options.refreshTree()
    await readGitignore()
    // The Git panel lists ignored and untracked files differently now.
    await useGitStore().refresh(workspace.value)
  }

  return { inGitRepo, toggleExclude, bulkExclude, isGitignored, checkRepo, readGitignore, gitignoreItem }
}
