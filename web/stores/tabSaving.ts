// Saving tabs without ever writing over a change made elsewhere: every save first compares the
// file on disk with what the tab last read or wrote, a clean tab follows its file, and a modified
// one whose file changed asks the user. A save that fails says so, and nothing that closes the tab
// goes on over it without asking. Part of the editor store, kept apart from its tab list.
import type { Ref } from 'vue'
import { api } from '../ipc'
import { commandErrorText } from '../utils'
import { sameStamp, stampOf, statFile, type DiskStamp } from './diskStamp'
import type { EditorTab } from './tab'
import { useQuestionsStore, type Answer, type Question } from './questions'

export type SaveOutcome = 'saved' | 'reloaded' | 'cancelled' | 'failed' | 'skipped'
export interface SaveResult {
  outcome: SaveOutcome
  error?: string
}

// Why every modified tab is being saved at once: what the user is asked when a save fails.
export type SettlePurpose = 'quit' | 'leaveFolder'

interface ReadFileData {
  content: string
  encoding: string
  line_count: number
}

interface DiskText extends ReadFileData {
  stamp: DiskStamp | null
}

// Asked for the stamp first: a change that lands between the two calls then shows as a change later.
export async function readDisk(path: string): Promise<DiskText | null> {
  const stamp = await statFile(path)
  const res = await api.fs.readFile(path)
  if (!res.ok || !res.data) return null
  return { ...(res.data as unknown as ReadFileData), stamp }
}

// Diff tabs hold the pane's text with LF lines; a working file that had CR LF gets them back.
export function diskText(tab: EditorTab): string {
  if (tab.kind !== 'diff') return tab.content
  return (tab.diffData?.modifiedContent ?? '').includes('\r\n') ? tab.content.replace(/\r?\n/g, '\r\n') : tab.content
}

export function diskPath(tab: EditorTab): string {
  return tab.kind === 'diff' ? (tab.diffData?.fullPath ?? tab.path) : tab.path
}

// Text tabs and diff tabs are written; viewer and settings tabs never are.
export function isWritableTab(tab: EditorTab): boolean {
  return (tab.kind === 'file' && !tab.previewType) || (tab.kind === 'diff' && tab.diffData !== undefined)
}

export interface TabSavingContext {
  tabs: Ref<EditorTab[]>
  findTab: (id: string) => EditorTab | undefined
  // Puts an unsaved tab on the closed-tab stack, so its text survives leaving the folder.
  keepClosed: (tab: EditorTab) => void
  // After a write went through.
  written: (path: string) => void
}

// What a failed save asks before the tab, the folder or the window goes.
export type FailedSaveMessage =
  'fileSafety.quitMessage' | 'fileSafety.keptMessage' | 'fileSafety.loseMessage' | 'fileSafety.closeMessage'

export function useTabSaving({ tabs, findTab, keepClosed, written }: TabSavingContext) {
  const saving = new Map<string, Promise<SaveResult>>()
  const checking = new Set<string>()
  // Asked to check while a check or a save of the tab was under way: what it saw may be older
  // than the change that asked, so the tab is checked once more when it ends.
  const checkAgain = new Set<string>()
  // Tabs whose last save failed, and those whose failure is being told right now.
  const failing = new Set<string>()
  const telling = new Set<string>()
  // Failures already told: both handlers of one Ctrl+S share the save and its result.
  const told = new WeakSet<SaveResult>()
  // Paths the editor itself is moving (a rename, a drag, a cut and paste), with how many moves of
  // each are under way. Until the tabs below one take their new paths, their files seem gone:
  // a check then would take the editor's own move for a change made elsewhere, so it waits.
  const moving = new Map<string, number>()
  const afterMove = new Set<EditorTab>()

  function isMoving(path: string): boolean {
    for (const moved of moving.keys())
      if (path === moved || path.startsWith(moved.endsWith('/') ? moved : `${moved}/`)) return true
    return false
  }

  // Runs `move` (which renames the entries at `paths` and gives their tabs the new paths) with
  // the checks of those tabs held back; they run once it is done, against the paths the tabs
  // have then.
  async function whileMoving<T>(paths: string[], move: () => Promise<T>): Promise<T> {
    for (const path of paths) moving.set(path, (moving.get(path) ?? 0) + 1)
    try {
      return await move()
    } finally {
      for (const path of paths) {
        const left = (moving.get(path) ?? 1) - 1
        if (left > 0) moving.set(path, left)
        else moving.delete(path)
      }
      for (const tab of [...afterMove]) {
        if (isMoving(diskPath(tab))) continue
        afterMove.delete(tab)
        if (findTab(tab.id) === tab) void checkTab(tab.id)
      }
    }
  }

  // One save of a tab at a time: a second request while one runs (Ctrl+S reaches both the editor
  // and the window's shortcuts) gets the running one's result instead of a second question.
  function saveTab(id: string): Promise<SaveResult> {
    const running = saving.get(id)
    if (!running) {
      const run = saveChecked(id).finally(() => {
        saving.delete(id)
        if (checkAgain.delete(id)) void checkTab(id)
      })
      saving.set(id, run)
      return run
    }
    // Edits typed while that write was out still go to disk.
    return running.then((result) => (result.outcome === 'saved' && findTab(id)?.dirty ? saveTab(id) : result))
  }

  async function saveChecked(id: string): Promise<SaveResult> {
    const tab = findTab(id)
    if (!tab || !isWritableTab(tab)) return { outcome: 'skipped' }
    const path = diskPath(tab)
    const now = await statFile(path)
    if (now === null) {
      // The diff editor never brings back a working file that was deleted meanwhile.
      if (tab.kind === 'diff') return { outcome: 'failed', error: 'the file no longer exists' }
      tab.conflict = true
      if (!tab.dirty) return { outcome: 'skipped' }
      if ((await askAboutChange(tab, true)) !== 'confirm') return { outcome: 'cancelled' }
    } else if (!sameStamp(tab.diskStamp, now)) {
      if (!tab.dirty)
        return (await reloadTab(id)) ? { outcome: 'reloaded' } : { outcome: 'failed', error: 'the file cannot be read' }
      tab.conflict = true
      const choice = await askAboutChange(tab, false)
      if (choice === 'cancel') return { outcome: 'cancelled' }
      if (choice === 'alternate')
        return (await reloadTab(id, true))
          ? { outcome: 'reloaded' }
          : { outcome: 'failed', error: 'the file cannot be read' }
    }
    const content = tab.content
    const res = await api.fs.writeFile(path, diskText(tab), false)
    if (!res.ok) {
      failing.add(id)
      return { outcome: 'failed', error: commandErrorText(res.error) || 'the write failed' }
    }
    failing.delete(id)
    // Edits typed while the write was out stay marked; the tab may be closed by now.
    tab.diskStamp = stampOf(res.data)
    tab.conflict = false
    if (tab.content === content) tab.dirty = false
    written(path)
    // Another tab of the same file (a diff tab, say) now holds an older text.
    void checkTabsOnDisk((other) => other.id !== id)
    return { outcome: 'saved' }
  }

  function askAboutChange(tab: EditorTab, deleted: boolean) {
    const question: Question = deleted
      ? { title: 'fileSafety.changedTitle', message: 'fileSafety.deletedMessage', confirmLabel: 'fileSafety.saveAgain' }
      : {
          title: 'fileSafety.changedTitle',
          message: 'fileSafety.changedMessage',
          confirmLabel: 'fileSafety.overwrite',
          alternateLabel: 'fileSafety.reload',
          // Overwriting drops the other change and reloading drops the user's: Enter does neither.
          defaultAnswer: 'cancel',
        }
    return useQuestionsStore().ask({ ...question, params: { name: tab.name } })
  }

  const goOnLabels: Record<FailedSaveMessage, string> = {
    'fileSafety.quitMessage': 'fileSafety.quitAnyway',
    'fileSafety.keptMessage': 'fileSafety.goOn',
    'fileSafety.loseMessage': 'fileSafety.goOn',
    'fileSafety.closeMessage': 'fileSafety.discard',
  }

  // Saves the tab; while that fails, asks to save again (the default: it loses nothing), to go on
  // without it, or to stay. 'go' also when the tab was closed meanwhile.
  async function saveOrAsk(tab: EditorTab, message: FailedSaveMessage): Promise<'saved' | 'go' | 'stay'> {
    for (;;) {
      const result = await saveTab(tab.id)
      if (result.outcome === 'cancelled') return 'stay'
      if (result.outcome !== 'failed') return 'saved'
      if (!findTab(tab.id)) return 'go'
      const answer = await useQuestionsStore().ask({
        title: 'fileSafety.saveFailedTitle',
        message,
        confirmLabel: goOnLabels[message],
        alternateLabel: 'fileSafety.saveRetry',
        defaultAnswer: 'alternate',
        params: { name: tab.name, error: result.error ?? '' },
      })
      if (answer === 'cancel') return 'stay'
      if (answer === 'confirm') return 'go'
    }
  }

  // A save the user asked for (`asked`) says when it fails; a background one (auto-save, the
  // command-line bridge) says so only when the tab's saves were going through until now. Without
  // `untilAnswered` the result comes once the write is done, while the question still waits.
  async function saveAndTell(id: string, asked = true, untilAnswered = true): Promise<SaveResult> {
    const wasFailing = failing.has(id)
    const result = await saveTab(id)
    const tab = findTab(id)
    if (result.outcome !== 'failed' || !tab || (!asked && wasFailing) || telling.has(id) || told.has(result))
      return result
    told.add(result)
    telling.add(id)
    const answered = (async () => {
      let answer: Answer
      try {
        answer = await useQuestionsStore().ask({
          title: 'fileSafety.saveFailedTitle',
          message: 'fileSafety.failedMessage',
          confirmLabel: 'fileSafety.saveRetry',
          params: { name: tab.name, error: result.error ?? '' },
        })
      } finally {
        telling.delete(id)
      }
      return answer === 'confirm' && findTab(id) ? saveAndTell(id) : result
    })()
    return untilAnswered ? answered : result
  }

  // Takes the file's text from disk. Without `force` a tab that got edits meanwhile keeps them and
  // is marked instead.
  async function reloadTab(id: string, force = false): Promise<boolean> {
    const tab = findTab(id)
    if (!tab || !isWritableTab(tab)) return false
    const data = await readDisk(diskPath(tab))
    if (!findTab(id)) return false
    if (!data || (tab.dirty && !force)) {
      tab.conflict = true
      return false
    }
    if (tab.kind === 'diff' && tab.diffData)
      tab.diffData = { ...tab.diffData, modifiedContent: data.content, diskStamp: data.stamp }
    else tab.lineCount = data.line_count
    tab.content = data.content
    tab.dirty = false
    tab.conflict = false
    tab.diskStamp = data.stamp
    return true
  }

  // A clean tab whose file changed on disk takes the new text; a modified one is marked.
  async function checkTab(id: string): Promise<void> {
    const tab = findTab(id)
    if (!tab || !isWritableTab(tab)) return
    if (saving.has(id) || checking.has(id)) {
      checkAgain.add(id)
      return
    }
    if (isMoving(diskPath(tab))) {
      afterMove.add(tab)
      return
    }
    checking.add(id)
    let moved = false
    try {
      const known = tab.diskStamp
      const path = diskPath(tab)
      const now = await statFile(path)
      // Moved by the editor while we looked: what the old path says now is no change of its file.
      moved = diskPath(tab) !== path || isMoving(path)
      // No early return here: a check asked for meanwhile must still run after this one.
      const changed = !moved && findTab(id) && tab.diskStamp === known && !saving.has(id) && !sameStamp(known, now)
      if (changed && (now === null || tab.dirty)) tab.conflict = true
      else if (changed) await reloadTab(id)
    } finally {
      checking.delete(id)
    }
    if (moved) {
      if (findTab(tab.id) === tab) await checkTab(tab.id)
    } else if (checkAgain.delete(id)) await checkTab(id)
  }

  // After something else wrote files (replace in files, a discard, another tab's save), and when
  // the window comes back to the front.
  async function checkTabsOnDisk(only: (tab: EditorTab) => boolean = () => true): Promise<void> {
    await Promise.all(tabs.value.filter((t) => isWritableTab(t) && only(t)).map((t) => checkTab(t.id)))
  }

  async function saveAllTabs(asked = false): Promise<void> {
    await Promise.all(tabs.value.filter((t) => t.dirty && isWritableTab(t)).map((t) => saveAndTell(t.id, asked)))
  }

  // Before the window closes or the folder changes: every modified tab is saved, one question at
  // a time. False when the user chose to stay.
  async function settleAllTabs(purpose: SettlePurpose): Promise<boolean> {
    for (const tab of [...tabs.value]) {
      if (!tab.dirty || !isWritableTab(tab) || !findTab(tab.id)) continue
      const kept = purpose === 'leaveFolder' && tab.kind === 'file'
      const message =
        purpose === 'quit' ? 'fileSafety.quitMessage' : kept ? 'fileSafety.keptMessage' : 'fileSafety.loseMessage'
      const choice = await saveOrAsk(tab, message)
      if (choice === 'stay') return false
      if (choice === 'go' && kept && findTab(tab.id)) keepClosed(tab)
    }
    return true
  }

  return {
    saveTab,
    saveAndTell,
    saveOrAsk,
    reloadTab,
    checkTab,
    checkTabsOnDisk,
    saveAllTabs,
    settleAllTabs,
    whileMoving,
  }
}
