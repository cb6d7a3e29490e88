// Go-to-file matching: a wildcard or a regular expression tested against names only, unanchored.
export interface FileListEntry {
  name: string
  path: string
  is_dir: boolean
}

export const RESULT_LIMIT = 50

export function buildPattern(query: string, regexMode: boolean): RegExp | null {
  if (query.trim() === '') return null
  try {
    if (regexMode) return new RegExp(query, 'i')
    const escaped = query
      .replace(/[.+^${}()|[\]\\]/g, '\\$&')
      .replace(/\*/g, '.*')
      .replace(/\?/g, '.')
    return new RegExp(escaped, 'i')
  } catch {
    return null
  }
}

export function shownEntries(entries: FileListEntry[], query: string, regexMode: boolean): FileListEntry[] {
  if (query.trim() === '') return entries.slice(0, RESULT_LIMIT)
  const pattern = buildPattern(query, regexMode)
  if (!pattern) return []
  const out: FileListEntry[] = []
  for (const entry of entries) {
    if (pattern.test(entry.name)) out.push(entry)
    if (out.length >= RESULT_LIMIT) break
  }
  return out
}

// The path as shown under the name: the workspace prefix and one leading separator removed.
export function relativeTo(workspace: string, path: string): string {
  const rest = workspace && path.includes(workspace) ? path.replace(workspace, '') : path
  return rest.replace(/^[\\/]/, '')
}
