// What a discard takes beyond the changes it names. Git lists an untracked folder as one entry
// ("nested/") only when it holds a repository of its own (untracked files are listed one by one);
// discarding it deletes that repository, its whole history and whatever was never pushed.
import type { GitFileStatus } from '../../ipc/types'

export function repositoriesAmong(paths: string[], files: GitFileStatus[]): string[] {
  const chosen = new Set(paths)
  return files
    .filter((f) => chosen.has(f.path) && f.status === 'untracked' && /[\\/]$/.test(f.path))
    .map((f) => f.path.replace(/[\\/]+$/, ''))
}
