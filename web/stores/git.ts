// The workspace's Git state for the Git panel: changed files, branch and upstream counts, the files
// chosen for the next commit and the commit box; it outlives the panel between sidebar views.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../ipc'
import type { BranchStatus, CommandError, GitFileStatus, RepositoryPrograms } from '../ipc/types'
import { translate } from '../i18n'
import { describeGitError, diffTabId, errorText, getFileExtension } from '../utils'
import { statFile } from './diskStamp'
import { useEditorStore } from './editor'
import { useSettingsStore } from './settings'

export type FolderCheckState = 'none' | 'all' | 'partial'
export type GitOperation = '' | 'merge' | 'cherry-pick' | 'revert'
const OPERATIONS: readonly string[] = ['merge', 'cherry-pick', 'revert']

// The failure as it came, or the store's own text when it says nothing.
const failure = (error: CommandError | undefined, fallback: string) =>
  error?.key || error?.message ? error : translate(fallback)

export const useGitStore = defineStore('git', () => {
  const changedFiles = ref<GitFileStatus[]>([])
  const branch = ref('')
  const branchStatus = ref<BranchStatus | null>(null)
  const selectedFiles = ref<Set<string>>(new Set())
  const commitMessage = ref('')
  const loading = ref(false)
  const committing = ref(false)
  const error = ref('')
  // The programs the repository defines for itself, which its queries do not run until trusted.
  const programs = ref<RepositoryPrograms | null>(null)
  // The merge, cherry-pick or revert that the next commit concludes.
  const operation = ref<GitOperation>('')

  const selectedCount = computed(() => selectedFiles.value.size)
  const hasSelectedFiles = computed(() => selectedFiles.value.size > 0)
  const totalSize = computed(() =>
    changedFiles.value.reduce(
      (sum, f) => (selectedFiles.value.has(f.path) && f.size && f.size > 0 ? sum + f.size : sum),
      0,
    ),
  )

  // What a commit takes: Git concludes a merge or a cherry-pick with the whole index (everything
  // staged, whatever is ticked) and the ticked files it stages first; otherwise only the ticked.
  const commitFiles = computed(() =>
    changedFiles.value
      .filter(
        (f) =>
          selectedFiles.value.has(f.path) ||
          (f.staged && (operation.value === 'merge' || operation.value === 'cherry-pick')),
      )
      .map((f) => f.path),
  )

  // Answers of an older refresh that ends after a newer one (say, of the previous workspace) are dropped.
  let refreshSeq = 0

  async function refresh(repo: string): Promise<void> {
    if (!repo) return
    const seq = ++refreshSeq
    loading.value = true
    error.value = ''
    try {
      const [status, branchRes, upstream, defined, underWay] = await Promise.all([
        api.git.status(repo),
        api.git.branch(repo),
        api.git.branchStatus(repo),
        api.git.repoPrograms(repo),
        api.git.operation(repo),
      ])
      if (seq !== refreshSeq) return
      operation.value =
        underWay.ok && typeof underWay.data === 'string' && OPERATIONS.includes(underWay.data)
          ? (underWay.data as GitOperation)
          : ''
      programs.value = defined.ok && defined.data ? defined.data : null
      if (status.ok && status.data) {
        const list = status.data
        changedFiles.value = list
        const still = new Set(list.map((f) => f.path))
        selectedFiles.value = new Set([...selectedFiles.value].filter((p) => still.has(p)))
      } else {
        changedFiles.value = []
        selectedFiles.value = new Set()
        if (status.error) error.value = describeGitError(status.error)
      }
      branch.value = branchRes.ok && branchRes.data ? branchRes.data : ''
      branchStatus.value = upstream.ok && upstream.data ? upstream.data : null
    } catch (thrown) {
      if (seq !== refreshSeq) return
      error.value = errorText(thrown)
      changedFiles.value = []
      operation.value = ''
      programs.value = null
      branch.value = ''
      branchStatus.value = null
    } finally {
      if (seq === refreshSeq) loading.value = false
    }
  }

  // The entries' paths are relative to the top of the work tree, which lies above the workspace
  // when a sub-folder of a repository is open.
  async function workTreeTop(repo: string): Promise<string> {
    const top = await api.git.repoRoot(repo)
    return top.ok && typeof top.data === 'string' && top.data !== '' ? top.data : repo
  }

  async function showDiffView(repo: string, path: string): Promise<void> {
    const editor = useEditorStore()
    const fullPath = `${await workTreeTop(repo)}/${path}`
    const id = diffTabId(fullPath)
    // A second click on the file whose diff is showing closes it.
    if (editor.activeTabId === id) {
      editor.closeTab(id)
      return
    }
    // Looked at before it is read, so a save can tell whether the working file changed since.
    const stamp = await statFile(fullPath)
    const [shown, read] = await Promise.all([api.git.show(repo, path), api.fs.readFile(fullPath)])
    const originalContent = shown.ok && typeof shown.data === 'string' ? shown.data : ''
    const working = read.ok ? (read.data as unknown as { content?: unknown } | undefined)?.content : undefined
    const entry = changedFiles.value.find((f) => f.path === path)
    editor.openDiffTab({
      filePath: path,
      repoPath: repo,
      fullPath,
      originalContent,
      modifiedContent: typeof working === 'string' ? working : '',
      language: getFileExtension(path),
      lineEndingsOnly: entry?.lineEndingsOnly ?? false,
      diskStamp: read.ok ? stamp : null,
    })
  }

  function toggleFile(path: string) {
    const next = new Set(selectedFiles.value)
    if (next.has(path)) next.delete(path)
    else next.add(path)
    selectedFiles.value = next
  }

  function toggleFolder(_folder: string, paths: string[]) {
    const next = new Set(selectedFiles.value)
    const all = paths.length > 0 && paths.every((p) => next.has(p))
    for (const p of paths) {
      if (all) next.delete(p)
      else next.add(p)
    }
    selectedFiles.value = next
  }

  function getFolderCheckState(_folder: string, paths: string[]): FolderCheckState {
    const chosen = paths.filter((p) => selectedFiles.value.has(p)).length
    if (paths.length === 0 || chosen === 0) return 'none'
    return chosen === paths.length ? 'all' : 'partial'
  }

  function selectAll() {
    selectedFiles.value = new Set(changedFiles.value.map((f) => f.path))
  }

  function deselectAll() {
    selectedFiles.value = new Set()
  }

  async function commit(repo: string): Promise<void> {
    if (selectedFiles.value.size === 0) return
    const message = commitMessage.value.trim() || 'auto'
    committing.value = true
    error.value = ''
    try {
      const paths: string[] = []
      const toStage: string[] = []
      for (const f of changedFiles.value) {
        if (!selectedFiles.value.has(f.path)) continue
        paths.push(f.path)
        if (!f.staged) toStage.push(f.path)
      }
      if (toStage.length > 0) {
        const added = await api.git.add(repo, toStage)
        if (!added.ok) {
          error.value = describeGitError(failure(added.error, 'gitPanel.addFailed'))
          return
        }
      }
      const done = await api.git.commit(repo, message, paths)
      if (!done.ok) {
        error.value = describeGitError(failure(done.error, 'gitPanel.commitFailed'))
        return
      }
      commitMessage.value = ''
      useEditorStore().closeDiffTabs(paths)
      await refresh(repo)
    } catch (thrown) {
      error.value = errorText(thrown)
    } finally {
      committing.value = false
    }
  }

  // Ends the commit still running in the folder (a signing program or a hook that does not end);
  // the commit itself then answers that it was cancelled.
  async function cancelRunning(repo: string): Promise<void> {
    await api.git.cancel(repo)
  }

  async function checkout(repo: string, paths: string[]): Promise<{ ok: boolean; error?: string }> {
    if (paths.length === 0) return { ok: true }
    error.value = ''
    try {
      const res = await api.git.checkout(repo, paths)
      if (res.ok) {
        const editor = useEditorStore()
        editor.closeDiffTabs(paths)
        // Open tabs of the discarded files show what the discard left on disk.
        void editor.checkTabsOnDisk()
        await refresh(repo)
        return { ok: true }
      }
      error.value = describeGitError(failure(res.error, 'gitPanel.checkoutFailed'))
      return { ok: false, error: error.value }
    } catch (thrown) {
      error.value = errorText(thrown)
      return { ok: false, error: error.value }
    }
  }

  // The user's choice: from now on the repository is queried as Git queries it.
  async function trust(repo: string): Promise<void> {
    const entry = programs.value?.trust
    if (!entry) return
    await useSettingsStore().trustRepository(entry)
    await refresh(repo)
  }

  function reset() {
    refreshSeq++
    changedFiles.value = []
    operation.value = ''
    programs.value = null
    branch.value = ''
    branchStatus.value = null
    selectedFiles.value = new Set()
    commitMessage.value = ''
    loading.value = false
    committing.value = false
    error.value = ''
    useEditorStore().closeDiffTabs()
  }

  return {
    changedFiles,
    branch,
    branchStatus,
    selectedFiles,
    commitMessage,
    loading,
    committing,
    cancelRunning,
    error,
    programs,
    operation,
    commitFiles,
    selectedCount,
    hasSelectedFiles,
    totalSize,
    refresh,
    showDiffView,
    toggleFile,
    toggleFolder,
    getFolderCheckState,
    selectAll,
    deselectAll,
    commit,
    checkout,
    trust,
    reset,
  }
})
