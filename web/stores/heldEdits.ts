// The desktop host keeps a copy of every tab's unsaved text, so that a page that stops answering
// (a previewed file's script that never ends, a render that takes too long) loses none of it: a
// close the page cannot make itself writes it as the page's own quit would, and a page the host
// reloads gets the text back, still unsaved. The host hears of each change as it is made, as the
// ranges it replaced: the whole text goes only when a tab first changes (or when a change came
// that no editor described), so a key in a file of megabytes costs no copy of it.
// The host also keeps what it needs to speak for a page that cannot: the interface language, the
// front tab and the previews that run a file's own script, and the page's view for a reload.
// Only the desktop host has these commands; another host never hears of them.
import { ref, toRaw, watch } from 'vue'
import { i18n } from '../i18n'
import { getCurrentWindow, invoke, transportKind } from '../shell'
import type { DiskStamp } from './diskStamp'
import type { EditorTab } from './tab'
import { diskPath, diskText, isWritableTab } from './tabSaving'

// The editor store's key; not imported from it, which imports this module.
const SESSION_KEY = 'velto:session:v1'

export const HOLD_COMMAND = 'hold_unsaved_edits'
export const TAKE_COMMAND = 'take_unsaved_edits'
// A report the host refused is made again, whole, after this long.
const RETRY_MS = 1000

// `removed` units of the text from `from` give way to `insert`; a list applies in order, each to
// the text the ones before it left. Units are those of the text's string (UTF-16).
export type HeldChange = [from: number, removed: number, insert: string]

// One report to the host, numbered (`seq`, rising): the whole text (`content`, null once the file
// has nothing unsaved), or changes to the text of report `base` that leave `length` units.
export interface HeldReport {
  path: string
  seq: number
  content?: string | null
  stamp?: DiskStamp | null
  base?: number
  changes?: HeldChange[]
  length?: number
}

// What the host has of one file: the report that made it so, the text's length and its stamp.
export interface HostCopy {
  seq: number
  length: number
  stamp: string
}

// What a tab's text went through since the host last heard: the editor's own changes, or a
// change no editor described (then the whole text goes).
export interface PendingText {
  changes: HeldChange[]
  length: number
  whole: boolean
}

interface Handback {
  recovered: boolean
  edits: Array<{ path: string; content: string | null; stamp: DiskStamp | null }>
  // The newest report number the host has seen: this page numbers on from it.
  seq?: number
  // The UI session and view as the page last stored them: local storage may not have reached the
  // disk before the stuck page's process was ended.
  session?: string | null
  view?: string | null
  // Previews that start stopped: they ran when the page stuck or crashed, in this run or the last.
  stoppedPreviews?: string[]
  // Unsaved texts that could not go over their files at the last end, and where they went.
  kept?: Array<{ path: string; copy: string }>
}

interface EditorLike {
  tabs: EditorTab[]
  activeTab?: EditorTab | null
  openFile(path: string, name: string): Promise<void>
  setTabContent(id: string, content: string): void
}

// True once the host reloaded a page that had stopped answering: previews that run a file's own
// script then start stopped, so the script that stuck the page does not run again by itself.
export const previewsStopped = ref(false)
const stoppedPreviews = new Set<string>()

// The mode a preview of `path` starts in.
export function initialPreviewMode(path: string): 'edit' | 'split' {
  return previewsStopped.value || stoppedPreviews.has(path) ? 'edit' : 'split'
}

const held = () => {
  try {
    return transportKind() === 'desktop'
  } catch {
    return false
  }
}

// Set once the host hears of the edits.
let holding: Holding | null = null

// Before something that may stop the page: what is not sent yet goes now.
export function holdEditsNow(): void {
  holding?.send()
  flushView?.()
}

// An editor changed its tab's text by these changes, leaving `length` units: told just before the
// editor hands the new text to the store.
export function noteTextChange(tabId: string, changes: HeldChange[], length: number): void {
  holding?.expect(tabId, changes, length)
}

// Where the caret of the focused code editor stands, with the count of key presses the page had
// taken then: the host applies the keys it handed the page after those to the held text, should
// the page stop before it took them. No path: no code editor has the focus.
export interface HeldCaret {
  keys: number
  path?: string
  from?: number
  to?: number
  indent?: string
  unit?: number
  tabSize?: number
  plain?: boolean
  reindent?: string[]
  // A tab with nothing unsaved: the file as the tab read it, whose text the keys go into.
  stamp?: DiskStamp | null
}

export function keysTaken(): number {
  return (window as unknown as { __VELTO_KEYS_TAKEN__?: number }).__VELTO_KEYS_TAKEN__ ?? 0
}

// Once an input method has composed text in this page, a key may be part of a composition, whose
// text the key alone does not say: the host then applies none.
let composed = false
if (typeof window !== 'undefined') addEventListener('compositionstart', () => (composed = true), true)

// Told by an editor before it hands a change up, so the caret goes with the change's report.
export function noteCaret(tab: EditorTab | null, caret: Omit<HeldCaret, 'keys' | 'path'> = {}): void {
  if (!holding) return
  if (!tab || !isWritableTab(tab)) return holding.caretAt({ keys: keysTaken() })
  const clean = tab.dirty ? {} : { stamp: tab.diskStamp ?? null }
  const plain = caret.plain !== false && !composed
  holding.caretAt({ keys: keysTaken(), path: diskPath(tab), ...caret, ...clean, plain })
}

const scriptPreviews = new Set<string>()

// A preview runs the file's own script (or no longer does).
export function previewRunsScript(path: string, running: boolean): void {
  if (running === scriptPreviews.has(path)) return
  if (running) scriptPreviews.add(path)
  else scriptPreviews.delete(path)
  reportPage({ previews: [...scriptPreviews] })
}

function reportPage(part: { session?: string; view?: string; language?: string; front?: string; previews?: string[] }) {
  if (!held()) return
  invoke(HOLD_COMMAND, { edits: [], ...part }).catch((error) =>
    console.warn('[Editor] the host did not take the page report:', error),
  )
}

// The session text the page just stored, for the host to give back to a page it reloads.
export function holdSession(text: string): void {
  reportPage({ session: text })
}

// The page's view (every tab, the sidebar, the expanded folders), for a page the host reloads.
export function holdView(text: string): void {
  reportPage({ view: text })
}

const stampKey = (stamp: DiskStamp | null | undefined) => JSON.stringify(stamp ?? null)

// The reports that bring the host up to the tabs: `pending` says what each tab's text went
// through since, `copies` what the host has (both are brought up to date by the caller once the
// reports are sent, see took()).
export function reportsToSend(
  tabs: EditorTab[],
  copies: Map<string, HostCopy>,
  pending: Map<string, PendingText>,
  nextSeq: () => number,
): HeldReport[] {
  const byPath = new Map<string, EditorTab[]>()
  for (const tab of tabs) {
    if (!isWritableTab(tab) || !tab.dirty) continue
    const path = diskPath(tab)
    byPath.set(path, [...(byPath.get(path) ?? []), tab])
  }
  const out: HeldReport[] = []
  for (const [path, same] of byPath) {
    const tab = same[same.length - 1]
    const copy = copies.get(path)
    const text = pending.get(tab.id)
    const stamp = tab.diskStamp ?? null
    const length = text?.length ?? copy?.length
    // Two tabs of one file, or a text whose length is not what the changes left: the whole text.
    const whole = !copy || same.length > 1 || text?.whole === true || length !== tab.content.length
    if (whole) {
      // As the page's own save writes it: a diff pane's LF text gets the file's CR LF back.
      out.push({ path, seq: nextSeq(), content: diskText(tab), stamp })
    } else if ((text && text.changes.length > 0) || stampKey(stamp) !== copy.stamp) {
      const report: HeldReport = {
        path,
        seq: nextSeq(),
        base: copy.seq,
        changes: text?.changes ?? [],
        length: tab.content.length,
      }
      if (stampKey(stamp) !== copy.stamp) report.stamp = stamp
      out.push(report)
    }
  }
  for (const path of copies.keys()) if (!byPath.has(path)) out.push({ path, seq: nextSeq(), content: null })
  return out
}

// What the host has once it took `reports`.
export function took(reports: HeldReport[], copies: Map<string, HostCopy>): void {
  for (const r of reports) {
    if (r.content === null) copies.delete(r.path)
    else if (typeof r.content === 'string')
      copies.set(r.path, { seq: r.seq, length: r.content.length, stamp: stampKey(r.stamp) })
    else {
      const before = copies.get(r.path)
      copies.set(r.path, {
        seq: r.seq,
        length: r.length ?? 0,
        stamp: r.stamp !== undefined ? stampKey(r.stamp) : (before?.stamp ?? 'null'),
      })
    }
  }
}

class Holding {
  private readonly copies = new Map<string, HostCopy>()
  private readonly pending = new Map<string, PendingText>()
  // The changes an editor announced for the next text it hands its tab.
  private readonly expected = new Map<string, { changes: HeldChange[]; length: number }>()
  private readonly watched = new Map<object, () => void>()
  private scheduled = false
  private retry: ReturnType<typeof setTimeout> | null = null
  private caret: HeldCaret | null = null

  constructor(
    private readonly editor: EditorLike,
    private seq: number,
  ) {}

  // A caret alone goes once the task is done; with a change, in the change's report.
  caretAt(caret: HeldCaret) {
    this.caret = caret
    this.schedule()
  }

  expect(tabId: string, changes: HeldChange[], length: number) {
    const before = this.expected.get(tabId)
    this.expected.set(tabId, before ? { changes: [...before.changes, ...changes], length } : { changes, length })
  }

  // Every text a tab takes passes here, whoever writes it.
  watchTabs() {
    const attach = (tabs: EditorTab[]) => {
      const now = new Set(tabs.map((t) => toRaw(t) as object))
      for (const [raw, stop] of this.watched) {
        if (now.has(raw)) continue
        stop()
        this.watched.delete(raw)
      }
      for (const tab of tabs) {
        const raw = toRaw(tab) as object
        if (this.watched.has(raw)) continue
        this.watched.set(
          raw,
          watch(
            () => tab.content,
            () => this.wrote(tab),
            { flush: 'sync' },
          ),
        )
      }
    }
    watch(() => [...this.editor.tabs], attach, { flush: 'sync', immediate: true })
    // Saves, closes, renames and new tabs change what the host is to hold.
    watch(
      () => this.editor.tabs.map((t) => [t.dirty, t.diskStamp, t.path, t.kind, t.diffData?.fullPath]),
      () => this.schedule(),
    )
  }

  private wrote(tab: EditorTab) {
    const announced = this.expected.get(tab.id)
    this.expected.delete(tab.id)
    const text = this.pending.get(tab.id) ?? { changes: [], length: 0, whole: false }
    if (announced && announced.length === tab.content.length && !text.whole) {
      text.changes.push(...announced.changes)
      text.length = announced.length
    } else {
      text.whole = true
    }
    this.pending.set(tab.id, text)
    // A change to a text the host has goes at once, in the task of the key itself; anything else
    // (a first change, a text no editor described) once the store has marked the tab.
    if (!text.whole && tab.dirty && this.copies.has(diskPath(tab))) this.send()
    else this.schedule()
  }

  // Once the task that changed the text is done: before the page can do anything else.
  schedule() {
    if (this.scheduled) return
    this.scheduled = true
    queueMicrotask(() => this.send())
  }

  send() {
    this.scheduled = false
    const reports = reportsToSend(this.editor.tabs, this.copies, this.pending, () => ++this.seq)
    this.pending.clear()
    const caret = this.caret
    this.caret = null
    if (reports.length === 0 && !caret) return
    took(reports, this.copies)
    invoke(HOLD_COMMAND, caret ? { edits: reports, caret } : { edits: reports }).catch((error) => {
      console.warn('[Editor] the host did not take the unsaved edits:', error)
      // It holds what it had: those files go whole next time.
      for (const r of reports) this.copies.delete(r.path)
      if (this.retry === null) {
        this.retry = setTimeout(() => {
          this.retry = null
          this.send()
        }, RETRY_MS)
      }
    })
  }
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
    for (const path of back.stoppedPreviews ?? []) if (typeof path === 'string') stoppedPreviews.add(path)
    return back
  } catch (error) {
    console.warn('[Editor] the host holds no unsaved edits:', error)
    return { recovered: false, edits: [] }
  }
}

// After the session is restored: the unsaved text the host kept from the page it reloaded goes
// back into its tabs, still unsaved, with the file's stamp as it was, so a save still asks when
// the file changed meanwhile. From then on the host hears of every change as it is made.
export async function keepEditsHeld(editor: EditorLike, back: Handback): Promise<number> {
  if (!held()) return 0
  let restored = 0
  for (const edit of back.edits) {
    if (typeof edit?.path !== 'string' || typeof edit.content !== 'string') continue
    const find = () => editor.tabs.find((t) => isWritableTab(t) && diskPath(t) === edit.path)
    if (!find()) await editor.openFile(edit.path, edit.path.split('/').pop() || edit.path).catch(() => {})
    const tab = find()
    if (!tab) {
      // Until the page says otherwise the host keeps it, tab or not.
      console.warn('[Editor] an unsaved edit has no tab to go back to:', edit.path)
      continue
    }
    if (tab.content !== edit.content) editor.setTabContent(tab.id, edit.content)
    tab.dirty = true
    tab.diskStamp = edit.stamp
    restored++
  }
  holding = new Holding(editor, typeof back.seq === 'number' ? back.seq : 0)
  holding.watchTabs()
  watch(
    () => i18n.global.locale.value,
    (language) => reportPage({ language }),
    { immediate: true },
  )
  watch(
    () => {
      const tab = editor.activeTab
      return tab && tab.kind === 'file' ? tab.path : ''
    },
    (front) => reportPage({ front }),
    { immediate: true },
  )
  // A close may have to go on without the page: the host then has every key typed before it.
  void getCurrentWindow()
    .onCloseRequested(() => holdEditsNow())
    .catch(() => {})
  holding.send()
  return restored
}

let flushView: (() => void) | null = null

// The host's view of the page reaches it as it changes (it is small: a tab opened a moment before
// the page is lost comes back too).
export function keepViewHeld(view: () => string): void {
  if (!held()) return
  let last = ''
  const send = () => {
    const text = view()
    if (text === last) return
    last = text
    holdView(text)
  }
  flushView = send
  watch(view, send)
  send()
}
