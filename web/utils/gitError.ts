// Turns the text of a failed Git command into what the user is shown.
import { translate } from '../i18n'

function gitMissing(lower: string): boolean {
  if (lower.includes('无法执行 git 命令') || lower.includes('cannot run git') || lower.includes('program not found'))
    return true
  // "'git'" followed later on the same line by the shell's not-a-command text.
  return lower.split('\n').some((line) => {
    const at = line.indexOf("'git'")
    if (at < 0) return false
    const rest = line.slice(at + 5)
    return rest.includes('not recognized') || rest.includes('不是内部或外部命令')
  })
}

// The native side's text for a repository folder that is no longer there.
const folderMissing = (raw: string) => raw.startsWith('文件夹不存在: ')

// The native side's texts that name the files a commit or a revert stopped at, by their start.
const NAMING_FILES: [prefix: string, key: string][] = [
  ['以下文件仍有冲突: ', 'gitPanel.conflictsLeft'],
  ['以下文件仍有冲突标记: ', 'gitPanel.conflictMarkers'],
  ['没有可回退的变更: ', 'gitPanel.nothingToRevert'],
  ['回退后仍有变更: ', 'gitPanel.stillChanged'],
  ['以下名称对应多个文件, 无法区分: ', 'gitPanel.ambiguousName'],
  ['回退会覆盖未跟踪的文件: ', 'gitPanel.wouldOverwrite'],
]

function namingFiles(raw: string): string | null {
  const known = NAMING_FILES.find(([prefix]) => raw.startsWith(prefix))
  return known ? translate(known[1], { files: raw.slice(known[0].length) }) : null
}

export function formatGitError(text?: string | null): string {
  const raw = text ?? ''
  const lower = raw.toLowerCase()
  if (folderMissing(raw)) return translate('gitPanel.folderMissing')
  if (gitMissing(lower)) return translate('gitPanel.gitMissing')
  if (['not a git repository', '不是 git 仓库', 'rev-parse', 'fatal'].some((p) => lower.includes(p)))
    return translate('gitPanel.notRepo')
  return raw
}

// The Git panel's variant: a remaining "fatal:" error is shown without its prefix.
export function describeGitError(text?: string | null): string {
  const raw = text ?? ''
  const lower = raw.toLowerCase()
  if (folderMissing(raw)) return translate('gitPanel.folderMissing')
  const named = namingFiles(raw)
  if (named !== null) return named
  if (gitMissing(lower)) return translate('gitPanel.gitMissing')
  if (['not a git repository', '不是 git 仓库', 'rev-parse'].some((p) => lower.includes(p)))
    return translate('gitPanel.notRepo')
  if (lower.includes('fatal:') || lower.includes('fatal error')) return raw.replace(/^\s*fatal:\s*/i, '').trim()
  return raw
}
