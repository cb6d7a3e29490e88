// What the tree marks as left out: folders excluded in the settings, and the entries of the
// .gitignore at the top of the repository, which the Git items of the menu add to and remove from.
import { ref, type Ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { useGitStore } from '../../stores/git'
import type { useSettingsStore } from '../../stores/settings'

type SettingsStore = ReturnType<typeof useSettingsStore>

// The entries of a .gitignore text: trimmed lines, neither empty nor comments.
export function parseGitignore(content: string): Set<string> {
  return new Set(content.split('\n').map((l) => l.trim()).filter((l) => l !== '' && !l.startsWith('#')))
}

// A path as .gitignore names it: relative to the folder the file lies in, with "/".
export function relativePath(top: string, path: string): string {
  return path.replace(top, '').replace(/^[\\/]/, '').replace(/\\/g, '/')
}

export function isListed(entries: Set<string>, top: string, path: string): boolean {
  const rel = relativePath(top, path)
  return entries.has(rel) || entries.has(`${rel}/`)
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
