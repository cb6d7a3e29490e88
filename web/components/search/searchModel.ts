// What the search panel derives from its fields, the workspace and the tree's selection: the folder
// it shows and the one it sends, the slice of results on screen, and the texts of a replacement.
import type { CountedFile, FileNode, ReplaceResult, SearchMatch, SkippedFile } from '../../ipc/types'
import { commandErrorText } from '../../utils/commandError'

export const PAGE_SIZE = 50
export const MAX_RESULTS = 500
export const SEARCH_DELAY_MS = 300
export const OPEN_LINE_DELAY_MS = 200
// Scrolling this close to the end of the list loads the next page.
export const LOAD_MORE_MARGIN_PX = 100

// A workspace opened from a Unix path takes "/" as its only separator and as the mark of an
// absolute path: "\" is a character of a name there.
const isPosixWorkspace = (workspace: string) => workspace.startsWith('/')

const withoutLeadingSeparator = (text: string, workspace: string) =>
  text.replace(isPosixWorkspace(workspace) ? /^\// : /^[\\/]/, '')
const withSlashes = (text: string, workspace: string) => (isPosixWorkspace(workspace) ? text : text.replace(/\\/g, '/'))

// The first occurrence of the workspace path removed, then one leading separator.
export function relativeToWorkspace(workspace: string, path: string): string {
  const index = workspace ? path.indexOf(workspace) : -1
  const rest = index < 0 ? path : path.slice(0, index) + path.slice(index + workspace.length)
  return withoutLeadingSeparator(rest, workspace)
}

function findTreeNode(nodes: readonly FileNode[], path: string): FileNode | undefined {
  for (const node of nodes) {
    if (node.path === path) return node
    const hit = node.children ? findTreeNode(node.children, path) : undefined
    if (hit) return hit
  }
  return undefined
}

// The folder of the first selected tree item, relative to the workspace and with "/" only.
export function selectedFolder(workspace: string, selected: readonly string[], tree: readonly FileNode[]): string {
  if (selected.length === 0 || !workspace) return ''
  const first = selected[0]
  const relative = withSlashes(relativeToWorkspace(workspace, first), workspace)
  const node = findTreeNode(tree, first)
  let isFile: boolean
  if (node) {
    isFile = !node.is_dir
  } else {
    // Not listed yet: a dotted last segment is taken for a file name.
    const last = relative.split('/').pop() ?? ''
    isFile = last.includes('.') && !last.startsWith('.')
  }
  if (!isFile) return relative
  const slash = relative.lastIndexOf('/')
  return slash < 0 ? '' : relative.slice(0, slash)
}

export interface PathFields {
  workspace: string
  typedPath: string
  pathCleared: boolean
  selected: string
}

function chosenPath({ typedPath, pathCleared, selected }: PathFields): string {
  if (pathCleared) return ''
  return typedPath.trim() || selected
}

// The search-path field's text; empty means the workspace root.
export function shownPath(fields: PathFields): string {
  const text = chosenPath(fields)
  const { workspace } = fields
  if (!workspace || !text.startsWith(workspace)) return text
  const rest = withSlashes(withoutLeadingSeparator(text.slice(workspace.length), workspace), workspace)
  return rest ? `./${rest}` : '.'
}

export function isAbsolutePath(text: string, workspace: string): boolean {
  if (/^[A-Za-z]:[\\/]/.test(text) || text.startsWith('\\\\')) return true
  return isPosixWorkspace(workspace) && text.startsWith('/')
}

// The `searchPath` sent with a search or a replacement.
export function requestedPath(fields: PathFields): string {
  const text = chosenPath(fields)
  const { workspace } = fields
  if (!text || !workspace || isAbsolutePath(text, workspace)) return text
  if (isPosixWorkspace(workspace)) return `${workspace}/${text.startsWith('./') ? text.slice(2) : text}`
  const rest = text.startsWith('./') ? text.slice(2) : text.startsWith('\\') ? text.slice(1) : text
  return `${workspace}\\${rest.replace(/\//g, '\\')}`
}

export interface ShownGroup {
  path: string
  matches: SearchMatch[]
}

// Whole files while they fit under the display limit, then the first matches of the next one.
export function shownGroups(grouped: Record<string, SearchMatch[]>, limit: number): ShownGroup[] {
  const out: ShownGroup[] = []
  let count = 0
  for (const [path, matches] of Object.entries(grouped)) {
    if (count >= limit) break
    const room = limit - count
    const taken = matches.length <= room ? matches : matches.slice(0, room)
    out.push({ path, matches: taken })
    count += taken.length
  }
  return out
}

// A match's row text: a long line shows a window of itself, marked where the line goes on.
export function matchText(match: SearchMatch): string {
  return `${(match.text_start ?? 0) > 0 ? '…' : ''}${match.text}${match.text_clipped ? '…' : ''}`
}

// Where `bytes` UTF-8 bytes into `text` end, as an index of the string (at most its length).
function indexAtByte(text: string, bytes: number): number {
  let seen = 0
  let i = 0
  while (i < text.length && seen < bytes) {
    const code = text.codePointAt(i) ?? 0
    seen += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4
    i += code > 0xffff ? 2 : 1
  }
  return i
}

export interface MatchParts {
  before: string
  match: string
  after: string
}

// A match's row text in three parts, so the row can keep the match in sight and mark it: what
// precedes it (cut at its start when the row is narrow), the match, what follows.
export function matchParts(match: SearchMatch): MatchParts {
  const windowStart = match.text_start ?? 0
  const start = indexAtByte(match.text, Math.max(0, match.match_start - windowStart))
  const end = Math.max(start, indexAtByte(match.text, Math.max(0, match.match_end - windowStart)))
  return {
    before: `${windowStart > 0 ? '…' : ''}${match.text.slice(0, start)}`,
    match: match.text.slice(start, end),
    after: `${match.text.slice(end)}${match.text_clipped ? '…' : ''}`,
  }
}

export function fileNameOf(path: string): string {
  return path.split(path.startsWith('/') ? '/' : /[\\/]/).pop() ?? ''
}

// The fixed texts of the panel read the same in both languages. A list cut at the result limit
// counts at least what it shows.
export const countText = (totalCount: number, fileCount: number, truncated = false) =>
  truncated ? `${totalCount}+ 个匹配 · ${fileCount}+ 个文件 ` : `${totalCount} 个匹配 · ${fileCount} 个文件 `
export const LOAD_MORE_TEXT = '加载更多...'
export const REPLACE_FAILED_TEXT = '批量替换失败'

// `atLeast` when the counts are only those of a cut list (the count before the replacement failed).
export const replaceConfirmText = (totalCount: number, fileCount: number, atLeast = false) => {
  const counts = atLeast ? `至少 ${totalCount} 处 · 至少 ${fileCount} 个文件` : `${totalCount} 处 · ${fileCount} 个文件`
  return `将批量替换所有搜索匹配项（${counts}）。\n此操作会直接修改文件内容，请确认后继续。`
}

// The confirmation names at most this many files of each kind; the box scrolls through them.
export const CONFIRM_FILE_LIMIT = 1000

export interface ConfirmTexts {
  filesToChange: string
  more: (count: number) => string
  binaryLeft: (count: number) => string
  notTextLeft: (count: number) => string
}

export const skippedOf = (skipped: readonly SkippedFile[] | undefined, reason: SkippedFile['reason']) =>
  (skipped ?? []).filter((f) => f.reason === reason)

// The counts of the template, then the files the replacement will change and those it will leave
// as they are, each a line, relative to the workspace.
export function replaceConfirmMessage(count: ReplaceResult, workspace: string, texts: ConfirmTexts): string {
  const shown = (path: string) => (workspace && relativeToWorkspace(workspace, path)) || path
  const named = (lines: string[]) => {
    const listed = lines.slice(0, CONFIRM_FILE_LIMIT)
    if (lines.length > listed.length) listed.push(texts.more(lines.length - listed.length))
    return listed.join('\n')
  }
  const parts = [replaceConfirmText(count.replaced_count, count.file_count)]
  const files = count.files ?? []
  if (files.length > 0)
    parts.push(`${texts.filesToChange}\n${named(files.map((f) => `${shown(f.path)} (${f.count})`))}`)
  for (const [reason, heading] of [
    ['binary', texts.binaryLeft],
    ['not_text', texts.notTextLeft],
  ] as const) {
    const left = skippedOf(count.skipped, reason)
    if (left.length > 0) parts.push(`${heading(left.length)}\n${named(left.map((f) => shown(f.path)))}`)
  }
  return parts.join('\n\n')
}

// What a replacement is given of its count: each file and the version that was counted.
export const countedFiles = (count: ReplaceResult): CountedFile[] | undefined =>
  count.files?.map(({ path, stamp }) => ({ path, stamp }))

export interface Feedback {
  text: string
  error: boolean
}

// The feedback line after a replacement answered.
export function replaceFeedback(answer: { ok: boolean; data?: ReplaceResult; error?: { message?: string } }): Feedback {
  if (answer.ok && answer.data) {
    const { replaced_count, file_count, failed } = answer.data
    if (failed && failed.length > 0) {
      return {
        text: `已完成 ${file_count} 个文件 / ${replaced_count} 处替换，${failed.length} 个文件失败`,
        error: true,
      }
    }
    return { text: `已替换 ${replaced_count} 处，涉及 ${file_count} 个文件`, error: false }
  }
  if (answer.ok) return { text: '', error: false }
  return { text: commandErrorText(answer.error) || REPLACE_FAILED_TEXT, error: true }
}
