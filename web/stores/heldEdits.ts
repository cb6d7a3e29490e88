// The desktop host keeps a copy of every tab's unsaved text, so that a page that stops answering
// (a previewed file's script that never ends) loses none of it: on a forced quit the host writes
// it as the page's own quit would, and when it has to reload a stuck page it hands the text back,
// still unsaved. Only the desktop host has these commands; another host never hears of them.
import { ref, watch } from 'vue'
import { getCurrentWindow, invoke, transportKind } from '../shell'
import type { DiskStamp } from './diskStamp'
import type { EditorTab } from './tab'
import { diskPath, isWritableTab } from './tabSaving'
import { settler } from '../utils/settle'

// The editor store's key; not imported from it, which imports this module.
const SESSION_KEY = 'velto:session:v1'

export const HOLD_COMMAND = 'hold_unsaved_edits'
export const TAKE_COMMAND = 'take_unsaved_edits'
// Typing pauses this long before the host gets the text; typing that never pauses still sends it
// this often. Each send copies every unsaved text whole, which holds the page for some 60 ms with a
// 4 MiB file: where one text is that big the host waits for a longer pause. A preview that is about
// to run a file's own script, the one way a page gets stuck, sends at once (holdEditsNow).
export const HOLD_DELAY_MS = 300
export const HOLD_LONGEST_MS = 3000
export const HOLD_BIG_CHARS = 1 << 20
export const HOLD_BIG_DELAY_MS = 1500
export const HOLD_BIG_LONGEST_MS = 10000

// `content` null: the file has no unsaved text any more.
export interface HeldEdit {
  path: string
  content: string | null
  stamp: DiskStamp | null
}

interface Handback {
  recovered: boolean
  edits: HeldEdit[]
  // The UI session as the page last stored it: local storage may not have reached the disk
  // before the stuck page's process was ended.
  session?: string | null
}

interface EditorLike {
  tabs: EditorTab[]
  openFile(path: string, name: string): Promise<void>
  setTabContent(id: string, content: string): void
}

// True once the host reloaded a page that had stopped answering: previews that run a file's own
// script then start stopped, so the script that stuck the page does not run again by itself.
export const previewsStopped = ref(false)

// Set once the host hears of the edits: sends what it has not heard yet, at once.
let holdNow: (() => void) | null = null

// Before something that may stop the page: a preview about to run a file's own script.
export function holdEditsNow(): void {
  holdNow?.()
}

const held = () => {
  try {
    return transportKind() === 'desktop'
  } catch {
    return false
  }
}

// What changed since the last report: the text of each modified file, null for one no longer so.
export function editsToSend(tabs: EditorTab[], sent: Map<string, HeldEdit>): HeldEdit[] {
  const now = new Map<string, HeldEdit>()
  for (const tab of tabs) {
    if (!isWritableTab(tab) || !tab.dirty) continue
    const path = diskPath(tab)
    now.set(path, { path, content: tab.content, stamp: tab.diskStamp ?? null })
  }
  const out: HeldEdit[] = []
  for (const [path, edit] of now) {
    const before = sent.get(path)
    if (!before || before.content !== edit.content || JSON.stringify(before.stamp) !== JSON.stringify(edit.stamp)) out.push(edit)
  }
  for (const path of sent.keys()) if (!now.has(path)) out.push({ path, content: null, stamp: null })
  return out
}

// The session text the page just stored, for the host to give back to a page it reloads.
export function holdSession(text: string): void {
  if (!held()) return
  invoke(HOLD_COMMAND, { edits: [], session: text }).catch(() => {})
}

// Asked before the session is restored, so that a preview restored with it already starts stopped.
export async function takeHeldEdits(): Promise<Handback> {
  if (!held()) return { recovered: false, edits: [] }
  try {
    const back = await invoke<Handback>(TAKE_COMMAND, {})
    if (!back || !Array.isArray(back.edits)) return { recovered: false, edits: [] }
    if (back.recovered) {
      previewsStopped.value = true
      if (typeof back.session === 'string') localStorage.setItem(SESSION_KEY, back.session)
    }
    return back
  } catch (error) {
    console.warn('[Editor] the host holds no unsaved edits:', error)
    return { recovered: false, edits: [] }
  }
}

// After the session is restored: the unsaved text the host kept from the page it reloaded goes
// back into its tabs, still unsaved, with the file's stamp as it was, so a save still asks when
// the file changed meanwhile. From then on the host hears of every change, once typing pauses.
export async function keepEditsHeld(editor: EditorLike, back: Handback): Promise<number> {
  if (!held()) return 0
  const sent = new Map<string, HeldEdit>()
  let restored = 0
  for (const edit of back.edits) {
    if (typeof edit?.path !== 'string' || typeof edit.content !== 'string') continue
    // Until the page says otherwise the host keeps it, tab or not.
    sent.set(edit.path, edit)
    const find = () => editor.tabs.find((t) => isWritableTab(t) && diskPath(t) === edit.path)
    if (!find()) await editor.openFile(edit.path, edit.path.split('/').pop() || edit.path).catch(() => {})
    const tab = find()
    if (!tab) {
      console.warn('[Editor] an unsaved edit has no tab to go back to:', edit.path)
      continue
    }
    if (tab.content !== edit.content) editor.setTabContent(tab.id, edit.content)
    tab.dirty = true
    tab.diskStamp = edit.stamp
    restored++
  }
  const send = () => {
    const edits = editsToSend(editor.tabs, sent)
    if (edits.length === 0) return
    for (const edit of edits) {
      if (edit.content === null) sent.delete(edit.path)
      else sent.set(edit.path, edit)
    }
    invoke(HOLD_COMMAND, { edits }).catch((error) => console.warn('[Editor] the host did not take the unsaved edits:', error))
  }
  const big = () => editor.tabs.some((t) => t.dirty && (t.content?.length ?? 0) > HOLD_BIG_CHARS)
  const pending = settler(send, () => (big() ? HOLD_BIG_DELAY_MS : HOLD_DELAY_MS), () => (big() ? HOLD_BIG_LONGEST_MS : HOLD_LONGEST_MS))
  const sendNow = () => {
    pending.cancel()
    send()
  }
  holdNow = sendNow
  watch(
    () => editor.tabs.map((t) => [t.dirty, t.content, t.diskStamp]),
    () => pending.changed(),
  )
  // A close may have to go on without the page: the host then has every key typed before it.
  void getCurrentWindow()
    .onCloseRequested(sendNow)
    .catch(() => {})
  send()
  return restored
}
