// Paths are split at "/" only: on this platform "\" is an ordinary character of a name, so
// "back\slash.txt" is one file, never a file "slash.txt" in a folder "back".
export function pathSegments(path: string): string[] {
  return path.split('/').filter((piece) => piece !== '')
}

// The segments of `path` below `workspace` (all of them for a path outside it), as breadcrumbs
// show them.
export function segmentsBelow(path: string, workspace: string): string[] {
  const root = workspace.replace(/\/+$/, '')
  return pathSegments(path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path)
}

// The extension of a file path, as the editor picks languages and previews by it.
export function getFileExtension(path: string): string {
  const name = path.split('/').pop() ?? ''
  const dot = name.lastIndexOf('.')
  if (dot > 0) return name.slice(dot + 1).toLowerCase()
  const lower = name.toLowerCase()
  return lower === 'dockerfile' || lower === 'makefile' ? lower : ''
}

// The last segment of a path.
export function baseName(path: string): string {
  return path.split('/').pop() ?? ''
}

// Path identity, as the file system has it on Linux: two paths name one entry only when their
// texts are equal, letter case and "\" included ("\" is a character of a name). Trailing "/" do
// not count, so a folder named with one is still that folder.
export function pathKey(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  return trimmed === '' && path !== '' ? '/' : trimmed
}

export function samePath(a: string, b: string): boolean {
  return pathKey(a) === pathKey(b)
}

// Whether `path` is `folder` itself or lies below it, compared on whole path segments. An empty
// path names nothing, so nothing lies within it.
export function isWithinPath(path: string, folder: string): boolean {
  const p = pathKey(path)
  const f = pathKey(folder)
  if (p === '' || f === '') return false
  if (p === f) return true
  return p.startsWith(f === '/' ? '/' : `${f}/`)
}

// `path` moved along with its folder `from` to `to`, or null when it is not within `from`.
export function rebasePath(path: string, from: string, to: string): string | null {
  if (!isWithinPath(path, from)) return null
  const p = pathKey(path)
  const f = pathKey(from)
  if (p === f) return to
  const rest = p.slice(f === '/' ? 1 : f.length + 1)
  const base = pathKey(to)
  return base === '/' ? `/${rest}` : `${base}/${rest}`
}
