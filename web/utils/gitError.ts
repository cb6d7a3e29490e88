// Turns a failed Git command into what the user is shown: the native half's own failures by
// their key, Git's own report by what Git says.
import type { CommandError } from '../ipc/types'
import { translate } from '../i18n'
import { keyedErrorText } from './commandError'

type GitFailure = CommandError | string | null | undefined

function gitMissing(lower: string): boolean {
  if (lower.includes('program not found')) return true
  // "'git'" followed later on the same line by the shell's not-a-command text.
  return lower.split('\n').some((line) => {
    const at = line.indexOf("'git'")
    if (at < 0) return false
    const rest = line.slice(at + 5)
    return rest.includes('not recognized') || rest.includes('不是内部或外部命令')
  })
}

function rawText(failure: GitFailure): string {
  return typeof failure === 'string' ? failure : (failure?.message ?? '')
}

function keyed(failure: GitFailure): string | null {
  return typeof failure === 'object' ? keyedErrorText(failure) : null
}

export function formatGitError(failure?: GitFailure): string {
  const worded = keyed(failure)
  if (worded !== null) return worded
  const raw = rawText(failure)
  const lower = raw.toLowerCase()
  if (gitMissing(lower)) return translate('gitPanel.gitMissing')
  if (['not a git repository', '不是 git 仓库', 'rev-parse', 'fatal'].some((p) => lower.includes(p)))
    return translate('gitPanel.notRepo')
  return raw
}

// The Git panel's variant: a remaining "fatal:" error is shown without its prefix.
export function describeGitError(failure?: GitFailure): string {
  const worded = keyed(failure)
  if (worded !== null) return worded
  const raw = rawText(failure)
  const lower = raw.toLowerCase()
  if (gitMissing(lower)) return translate('gitPanel.gitMissing')
  if (['not a git repository', '不是 git 仓库', 'rev-parse'].some((p) => lower.includes(p)))
    return translate('gitPanel.notRepo')
  if (lower.includes('fatal:') || lower.includes('fatal error')) return raw.replace(/^\s*fatal:\s*/i, '').trim()
  return raw
}
