// The workbench's single source of truth: the open folder, its listed tree, the open tabs, the
// closed-tab stack, the file tree's selection and clipboard, the live editor views, and the UI
// session kept in local storage.
import { defineStore } from 'pinia'
import { computed, markRaw, ref, shallowRef, toRaw, watch } from 'vue'
import { api } from '../ipc'
import type { CommandError, FileNode } from '../ipc/types'
import { diffTabId, isWithinPath, samePath, setPanelSize } from '../utils'
import { useSettingsStore } from './settings'
import type { DiffData, EditorTab, ViewerKind } from './tab'
import { useOpenFileWatch } from './fileWatch'
import { diskPath, isWritableTab, readDisk, useTabSaving } from './tabSaving'
import { holdSession } from './heldEdits'

export type { DiffData, EditorTab, TabKind, ViewerKind } from './tab'

// The editor library's view, kept opaque here so the store does not pull the library in.
export type EditorViewHandle = object

interface SessionRecord {
  workspacePath: string
  tabs: { path: string; name: string }[]
  activeTabId: string
  sidebarWidth?: number
  terminalHeight?: number
}

export const SESSION_KEY = 'velto:session:v1'
export const SETTINGS_TAB_ID = 'special:settings'
export const CLOSED_TABS_LIMIT = 20
// The saved text the older records of the closed-tab stack keep, in characters: past it a record
// keeps its caret and scroll but not its text (twenty closes of a large log held twenty copies).
// The latest record and any with unsaved text keep theirs.
export const CLOSED_TEXT_CHARS = 8 * 1024 * 1024
const SESSION_DELAY_MS = 500

const VIEWER_EXTENSIONS: Record<ViewerKind, string[]> = {
  image: ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif'],
  media: ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a', 'mp4', 'webm', 'mkv', 'mov', 'avi'],
  pdf: ['pdf'],
  font: ['ttf', 'otf', 'woff', 'woff2'],
}

// A name without "." is its own extension; a name ending in "." has none.
export function nameExtension(name: string): string {
  const dot = name.lastIndexOf('.')
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase()
}

export function viewerKindOf(name: string): ViewerKind | undefined {
  const ext = nameExtension(name)
  for (const kind of Object.keys(VIEWER_EXTENSIONS) as ViewerKind[]) {
    if (VIEWER_EXTENSIONS[kind].includes(ext)) return kind
  }
  return undefined
}

export function isSpecialTab(tab: Pick<EditorTab, 'kind'>): boolean {
  return tab.kind !== undefined && tab.kind !== 'file'
}

// A folder listed again keeps the records of the entries that did not change, and its very list
// when nothing changed: every expansion lists the folder anew, and new records for the same
// entries would re-render each row shown. A kept folder keeps the children it had listed.
export function keepUnchangedEntries(previous: FileNode[] | null | undefined, listed: FileNode[]): FileNode[] {
  if (!previous || previous.length === 0) return listed
  const byPath = new Map(previous.map((node) => [node.path, node]))
  let same = previous.length === listed.length
  const merged = listed.map((entry, index) => {
    const old = toRaw(byPath.get(entry.path))
    const kept = old && sameEntry(old, entry) ? old : entry
    if (kept !== toRaw(previous[index])) same = false
    return kept
  })
  return same ? previous : merged
}

function sameEntry(a: FileNode, b: FileNode): boolean {
  return (
    a.name === b.name &&
    a.is_dir === b.is_dir &&
    (a.size ?? null) === (b.size ?? null) &&
    (a.modified ?? null) === (b.modified ?? null)
  )
}

function lastSegment(path: string): string {
  const piece = path.split('/').pop() ?? ''
  return piece === '' ? path : piece
}

// The leading whole number of a CSS length, or undefined when there is none or it is 0.
function leadingPixels(value: string): number | undefined {
  const n = Number.parseInt(value.trim(), 10)
  return Number.isFinite(n) && n !== 0 ? n : undefined
}

// The Git store comes with its own panel; until it exists a .gitignore save refreshes nothing.
const gitStoreModules = import.meta.glob('./git.ts')

async function refreshGit(workspace: string): Promise<void> {
  const load = gitStoreModules['./git.ts']
  if (!load) return
  const mod = (await load()) as { useGitStore?: () => { refresh?: (path: string) => unknown } }
  await mod.useGitStore?.().refresh?.(workspace)
}

export const useEditorStore = defineStore('editor', () => {
  const workspacePath = ref('')
  const fileTree = ref<FileNode[]>([])
  const tabs = ref<EditorTab[]>([])
  const activeTabId = ref('')
  const closedTabs = ref<EditorTab[]>([])
  const expandedDirs = ref<Set<string>>(new Set())
  const recentWorkspaces = ref<string[]>([])
  const clipboardPath = ref('')
  const clipboardMode = ref<'copy' | 'cut' | null>(null)
  const clipboardSeq = ref(-1)
  const selectedPaths = ref<Set<string>>(new Set())
  const suppressNextEditorFocus = ref(false)
  // Opens that asked for no focus, by tab id: the flag is handed to the tab being opened at once,
  // so an editor built meanwhile for another file cannot take it.
  const quietOpens = new Set<string>()
  const editorRegistry = shallowRef<Map<string, EditorViewHandle>>(new Map())

  const activeTab = computed(() => tabs.value.find((t) => t.id === activeTabId.value) ?? null)
  const activeEditorView = computed(() => editorRegistry.value.get(activeTabId.value) ?? null)

  // Reads under way, so that two openings of one file end in one tab.
  const pendingReads = new Map<string, Promise<void>>()
  // The name of the file being read for a new tab, so that what shows it can be loaded meanwhile.
  const opening = ref<string | null>(null)
  const closing = new Set<string>()

  const findTab = (id: string) => tabs.value.find((t) => t.id === id)

  function keepClosed(tab: EditorTab) {
    let room = CLOSED_TEXT_CHARS
    closedTabs.value = [{ ...tab }, ...closedTabs.value].slice(0, CLOSED_TABS_LIMIT).map((record, index) => {
      if (record.dirty || record.unread) return record
      room -= record.content.length
      return index === 0 || room >= 0 ? record : { ...record, content: '', unread: true }
    })
  }

  const {
    saveTab,
    saveAndTell,
    saveOrAsk,
    reloadTab,
    checkTab,
    checkTabsOnDisk,
    saveAllTabs,
    settleAllTabs,
    whileMoving,
  } = useTabSaving({
    tabs,
    findTab,
    keepClosed: (tab) => keepClosed(tab),
    written: (path) => {
      if (path.endsWith('.gitignore') && workspacePath.value) {
        void refreshGit(workspacePath.value).catch((error) => console.warn('[Editor] git refresh failed:', error))
      }
    },
  })

  // A file changed on disk shows in its tabs at once: a clean tab takes the text, a modified one is marked.
  useOpenFileWatch(
    () => tabs.value.filter(isWritableTab).map(diskPath),
    (path) => {
      for (const tab of tabs.value) if (isWritableTab(tab) && diskPath(tab) === path) void checkTab(tab.id)
    },
  )

  function dropFileAndDiffTabs() {
    tabs.value = tabs.value.filter((t) => t.kind === 'settings')
    activeTabId.value = tabs.value[0]?.id ?? ''
  }

  function detectLanguage(name: string): string {
    return nameExtension(name) || 'plaintext'
  }

  async function loadRecentWorkspaces(): Promise<void> {
    const res = await api.settings.getRecentWorkspaces()
    if (res.ok && Array.isArray(res.data)) recentWorkspaces.value = res.data
  }

  function runOpenFolderHooks(path: string) {
    try {
      const config = useSettingsStore().hooks.onOpenFolder
      if (!config?.enabled || !config.scripts || config.scripts.length === 0) return
      api.hooks
        .executeBatch(config.scripts, config.mode, { workspace_path: path })
        .then((res) => {
          if (!res.ok && res.error) console.warn('[Hook] on_open_folder failed:', res.error.message)
        })
        .catch((reason) => console.warn('[Hook] on_open_folder exception:', reason))
    } catch (error) {
      console.warn('[Hook] on_open_folder trigger error:', error)
    }
  }

  // When the user chooses to stay with a tab that could not be saved, the folder is not opened.
  async function openWorkspace(path: string): Promise<void> {
    if (!(await settleAllTabs('leaveFolder'))) return
    workspacePath.value = path
    expandedDirs.value = new Set()
    dropFileAndDiffTabs()
    selectedPaths.value = new Set()

    const res = await api.fs.readDir(path, 1)
    if (res.ok && res.data) {
      fileTree.value = res.data
      try {
        await useSettingsStore().autoExcludeByProjectType(path, res.data)
      } catch (error) {
        console.warn('[Editor] autoExclude failed:', error)
      }
    } else {
      console.error('[Editor] Failed to read directory:', res.error)
    }

    await api.settings.addRecentWorkspace(path)
    await loadRecentWorkspaces()
    runOpenFolderHooks(path)
  }

  async function closeWorkspace(): Promise<void> {
    if (!(await settleAllTabs('leaveFolder'))) return
    workspacePath.value = ''
    fileTree.value = []
    dropFileAndDiffTabs()
    expandedDirs.value = new Set()
    selectedPaths.value = new Set()
    saveSession()
  }

  function findNode(nodes: FileNode[], path: string): FileNode | undefined {
    for (const node of nodes) {
      if (samePath(node.path, path)) return node
      if (node.children) {
        const hit = findNode(node.children, path)
        if (hit) return hit
      }
    }
    return undefined
  }

  // The listing's failure, or null once the children are in (or the folder left the tree).
  async function loadChildren(path: string): Promise<CommandError | null> {
    const res = await api.fs.readDir(path, 1)
    if (!res.ok || !res.data) return res.error ?? { code: 'IPC_ERROR', message: '' }
    const node = findNode(fileTree.value, path)
    if (node) {
      const kept = keepUnchangedEntries(node.children, res.data)
      if (kept !== node.children) node.children = kept
    }
    return null
  }

  // Expands a folder and loads its children; the listing's failure, as loadChildren gives it.
  function expandDir(path: string): Promise<CommandError | null> {
    if (!expandedDirs.value.has(path)) expandedDirs.value = new Set([...expandedDirs.value, path])
    return loadChildren(path)
  }

  function toggleDir(path: string) {
    if (expandedDirs.value.has(path)) {
      const next = new Set(expandedDirs.value)
      next.delete(path)
      expandedDirs.value = next
      return
    }
    void expandDir(path)
  }

  function baseTab(id: string, path: string, name: string): EditorTab {
    return {
      id,
      path,
      name,
      content: '',
      dirty: false,
      encoding: 'utf-8',
      lineCount: 0,
      language: 'plaintext',
      cursorLine: 1,
      cursorColumn: 1,
      scrollTop: 0,
      kind: 'file',
    }
  }

  // `front: false` opens the tab behind the one shown (the session's tabs as they are restored).
  async function openFile(path: string, name: string, { front = true }: { front?: boolean } = {}): Promise<void> {
    if (typeof path !== 'string' || typeof name !== 'string') throw new TypeError(`not a file entry: ${String(path)}`)
    const id = `tab:${path}`
    const show = () => {
      if (front) activeTabId.value = id
    }
    if (findTab(id)) {
      show()
      if (front) suppressNextEditorFocus.value = false
      return
    }
    if (front && suppressNextEditorFocus.value) {
      suppressNextEditorFocus.value = false
      quietOpens.add(id)
    }
    const pending = pendingReads.get(id)
    if (pending) {
      await pending
      if (findTab(id)) show()
      return
    }
    const viewer = viewerKindOf(name)
    if (viewer) {
      tabs.value.push({
        ...baseTab(id, path, name),
        encoding: 'binary',
        language: viewer,
        previewType: viewer,
        isImage: viewer === 'image',
      })
      show()
      return
    }
    opening.value = name
    const read = (async () => {
      const data = await readDisk(path)
      if (!data) return
      if (findTab(id)) {
        show()
        return
      }
      tabs.value.push({
        ...baseTab(id, path, name),
        content: data.content,
        encoding: data.encoding,
        lineCount: data.line_count,
        language: detectLanguage(name),
        diskStamp: data.stamp,
      })
      show()
    })()
    pendingReads.set(id, read)
    try {
      await read
    } finally {
      pendingReads.delete(id)
      if (opening.value === name) opening.value = null
      if (!findTab(id)) quietOpens.delete(id)
    }
  }

  /** Asked once by a newly built code editor: true when its file was opened without wanting the focus. */
  function takeFocusSuppression(id: string): boolean {
    const quiet = quietOpens.delete(id) || suppressNextEditorFocus.value
    suppressNextEditorFocus.value = false
    return quiet
  }

  function openSettingsTab() {
    const existing = tabs.value.find((t) => t.kind === 'settings')
    if (existing) {
      activeTabId.value = existing.id
      return
    }
    tabs.value.push({ ...baseTab(SETTINGS_TAB_ID, '', 'Settings'), kind: 'settings' })
    activeTabId.value = SETTINGS_TAB_ID
  }

  function closeSettingsTab() {
    void closeTab(SETTINGS_TAB_ID)
  }

  function openDiffTab(diff: DiffData) {
    const id = diffTabId(diff.fullPath)
    const name = lastSegment(diff.filePath)
    const existing = findTab(id)
    // A diff tab with edits keeps them: it is only shown again.
    if (existing && !existing.dirty) {
      existing.diffData = diff
      existing.name = name
      existing.content = diff.modifiedContent ?? ''
      existing.diskStamp = diff.diskStamp ?? null
      existing.conflict = false
    } else if (!existing) {
      tabs.value.push({
        ...baseTab(id, diff.fullPath, name),
        content: diff.modifiedContent ?? '',
        language: diff.language,
        kind: 'diff',
        diffData: diff,
        diskStamp: diff.diskStamp ?? null,
      })
    }
    activeTabId.value = id
  }

  function closeDiffTabs(paths?: string[]) {
    const ids = tabs.value
      .filter((t) => t.kind === 'diff' && (!paths || (t.diffData && paths.includes(t.diffData.filePath))))
      .map((t) => t.id)
    for (const id of ids) void closeTab(id)
  }

  // A modified tab is saved before it goes; when the file changed on disk, or the save fails, the
  // user is asked, and cancelling keeps the tab open. `save: false` is for tabs whose file was just
  // deleted, so the write does not bring it back.
  async function closeTab(id: string, options: { save?: boolean } = {}): Promise<void> {
    const tab = findTab(id)
    if (!tab) return
    if (tab.dirty && options.save !== false && isWritableTab(tab)) {
      if (closing.has(id)) return
      closing.add(id)
      try {
        // A file tab that goes unsaved keeps its text on the closed-tab stack; a diff tab has none.
        const message = tab.kind === 'diff' ? 'fileSafety.loseMessage' : 'fileSafety.closeMessage'
        if ((await saveOrAsk(tab, message)) === 'stay') return
      } finally {
        closing.delete(id)
      }
    }
    removeTab(id)
  }

  function removeTab(id: string) {
    const index = tabs.value.findIndex((t) => t.id === id)
    if (index < 0) return
    quietOpens.delete(id)
    const tab = tabs.value[index]
    if (!isSpecialTab(tab)) {
      void api.recent.add({
        path: tab.path,
        name: tab.name,
        workspace: workspacePath.value,
        cursorLine: tab.cursorLine,
        cursorColumn: tab.cursorColumn,
      })
      keepClosed(tab)
    }
    tabs.value.splice(index, 1)
    if (activeTabId.value === id) {
      activeTabId.value = tabs.value.length > 0 ? tabs.value[Math.min(index, tabs.value.length - 1)].id : ''
    }
  }

  // The callers are deletions; writing a deleted file's text back would recreate it.
  function closeTabsByPath(path: string) {
    const ids = tabs.value.filter((t) => isWithinPath(t.path, path)).map((t) => t.id)
    for (const id of ids) closeTab(id, { save: false })
  }

  function switchTab(direction: 'next' | 'prev' | string) {
    const count = tabs.value.length
    if (count < 2) return
    const index = tabs.value.findIndex((t) => t.id === activeTabId.value)
    if (index < 0) return
    const next = direction === 'next' ? (index + 1) % count : (index - 1 + count) % count
    activeTabId.value = tabs.value[next].id
  }

  function restoreClosedTab() {
    const [record, ...rest] = closedTabs.value
    if (!record) return
    closedTabs.value = rest
    const open = tabs.value.find((t) => t.path === record.path)
    if (open) {
      activeTabId.value = open.id
      return
    }
    if (record.unread) {
      void reopenUnread(record)
      return
    }
    const tab = { ...record, id: `tab:${record.path}` }
    tabs.value.push(tab)
    activeTabId.value = tab.id
  }

  // A record whose saved text was let go comes back with the file as it is now, where it was.
  async function reopenUnread({ unread: _, ...record }: EditorTab) {
    const id = `tab:${record.path}`
    const data = await readDisk(record.path)
    if (!data) {
      console.warn('[Editor] reopening a closed tab failed: cannot read', record.path)
      return
    }
    if (!findTab(id)) {
      tabs.value.push({
        ...record,
        id,
        content: data.content,
        encoding: data.encoding,
        lineCount: data.line_count,
        diskStamp: data.stamp,
      })
    }
    activeTabId.value = id
  }

  function setTabContent(id: string, content: string) {
    const tab = findTab(id)
    if (!tab) return
    tab.content = content
    tab.dirty = true
  }

  function setCursor(id: string, line: number, column: number) {
    const tab = findTab(id)
    if (!tab) return
    tab.cursorLine = line
    tab.cursorColumn = column
  }

  function setScrollTop(id: string, pixels: number) {
    const tab = findTab(id)
    if (tab) tab.scrollTop = pixels
  }

  function setClipboard(path: string, mode: 'copy' | 'cut', seq = -1) {
    clipboardPath.value = path
    clipboardMode.value = mode
    clipboardSeq.value = seq
  }

  function clearClipboard() {
    clipboardPath.value = ''
    clipboardMode.value = null
    clipboardSeq.value = -1
  }

  function setSelectedPaths(paths: Set<string>) {
    selectedPaths.value = new Set(paths)
  }

  function unregisterEditor(id: string) {
    if (!editorRegistry.value.has(id)) return
    const next = new Map(editorRegistry.value)
    next.delete(id)
    editorRegistry.value = next
  }

  function registerEditor(id: string, view: EditorViewHandle | null | undefined) {
    if (!view) {
      unregisterEditor(id)
      return
    }
    const next = new Map(editorRegistry.value)
    next.set(id, markRaw(view))
    editorRegistry.value = next
  }

  // The names the code editor calls; they act on the same state as the actions above.
  const updateTabContent = setTabContent
  const setTabCursor = setCursor
  function setActiveEditorView(view: EditorViewHandle | null) {
    if (activeTabId.value) registerEditor(activeTabId.value, view)
  }

  function gotoLine(line: number) {
    if (!activeTab.value) return
    window.dispatchEvent(new CustomEvent('velto:goto-line', { detail: { tabId: activeTab.value.id, line } }))
  }

  let sessionTimer: ReturnType<typeof setTimeout> | null = null

  function buildSession(): SessionRecord {
    const fileTabs = tabs.value.filter((t) => !isSpecialTab(t))
    const active = activeTab.value
    const record: SessionRecord = {
      workspacePath: workspacePath.value,
      tabs: fileTabs.map((t) => ({ path: t.path, name: t.name })),
      activeTabId: active && !isSpecialTab(active) ? active.id : '',
    }
    const style = getComputedStyle(document.documentElement)
    const sidebar = leadingPixels(style.getPropertyValue('--sidebar-width'))
    if (sidebar !== undefined) record.sidebarWidth = sidebar
    const terminal = leadingPixels(style.getPropertyValue('--terminal-height'))
    if (terminal !== undefined) record.terminalHeight = terminal
    return record
  }

  function writeSession() {
    sessionTimer = null
    try {
      const text = JSON.stringify(buildSession())
      localStorage.setItem(SESSION_KEY, text)
      holdSession(text)
    } catch (error) {
      console.warn('[Session] save failed:', error)
    }
  }

  function saveSession() {
    if (sessionTimer !== null) clearTimeout(sessionTimer)
    sessionTimer = setTimeout(writeSession, SESSION_DELAY_MS)
  }

  // A session change still waiting for its timer is written now.
  function flushSession() {
    if (sessionTimer === null) return
    clearTimeout(sessionTimer)
    writeSession()
  }

  async function restoreSession(): Promise<boolean> {
    try {
      const text = localStorage.getItem(SESSION_KEY)
      if (text === null) return false
      const session = JSON.parse(text) as Partial<SessionRecord> | null
      if (!session || typeof session.workspacePath !== 'string' || session.workspacePath === '') return false
      const entries = session.tabs ?? []
      if (!Array.isArray(entries)) throw new TypeError('tabs is not a list')
      await openWorkspace(session.workspacePath)
      // The tabs come back behind the one shown, and the session's own tab comes to the front only
      // where the user has brought none there (the settings, a file from the tree or the bridge).
      let last = ''
      for (const entry of entries) {
        if (entry === null || typeof entry !== 'object') throw new TypeError('a tab entry is not a record')
        if (!entry.path) continue
        try {
          await openFile(entry.path, entry.name, { front: false })
          if (findTab(`tab:${entry.path}`)) last = `tab:${entry.path}`
        } catch {
          console.info('[Session] skip missing file:', entry.path)
        }
      }
      const front = session.activeTabId && findTab(session.activeTabId) ? session.activeTabId : last
      if (!activeTabId.value && front) activeTabId.value = front
      setPanelSize('sidebar', session.sidebarWidth)
      setPanelSize('terminal', session.terminalHeight)
      return true
    } catch (error) {
      console.warn('[Session] restore failed:', error)
      return false
    }
  }

  // A tab brought to the front shows its file as it is now.
  watch(activeTabId, (id) => {
    if (id) void checkTab(id)
  })

  watch(
    () => [
      workspacePath.value,
      activeTabId.value,
      tabs.value.map((t) => `${t.id}\u0000${t.path}\u0000${t.name}`).join('\u0001'),
    ],
    () => saveSession(),
  )

  return {
    workspacePath,
    fileTree,
    tabs,
    activeTabId,
    activeTab,
    opening,
    closedTabs,
    expandedDirs,
    recentWorkspaces,
    clipboardPath,
    clipboardMode,
    clipboardSeq,
    selectedPaths,
    suppressNextEditorFocus,
    takeFocusSuppression,
    activeEditorView,
    openWorkspace,
    closeWorkspace,
    loadChildren,
    expandDir,
    toggleDir,
    openFile,
    openSettingsTab,
    closeSettingsTab,
    openDiffTab,
    closeDiffTabs,
    closeTab,
    closeTabsByPath,
    switchTab,
    restoreClosedTab,
    saveTab,
    saveAndTell,
    saveAllTabs,
    settleAllTabs,
    checkTabsOnDisk,
    reloadTab,
    whileMoving,
    setTabContent,
    setCursor,
    setScrollTop,
    detectLanguage,
    loadRecentWorkspaces,
    setClipboard,
    clearClipboard,
    setSelectedPaths,
    registerEditor,
    unregisterEditor,
    gotoLine,
    saveSession,
    flushSession,
    restoreSession,
    updateTabContent,
    setTabCursor,
    setActiveEditorView,
  }
})
