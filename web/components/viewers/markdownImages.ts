// Pictures of a Markdown preview that name local files. The preview's page has an address of its
// own, so a relative `src` would resolve against that and show nothing: it is resolved against
// the Markdown file's folder and shown through the asset scheme, but only when it lies in the
// workspace or beside the file. Any other picture (a remote address, a file elsewhere) loses its
// address, so the preview requests nothing and shows the alt text.
import { parseInert, resolveLinkTarget } from '../../editor/markdown'
import { convertFileSrc } from '../../shell'
import { isWithinPath } from '../../utils/path'

// Pictures carried in the text itself load nothing.
const INLINE = /^(?:data|blob):/i
const SCHEME = /^[a-z][a-z0-9+.-]*:/i

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut > 0 ? path.slice(0, cut) : path.slice(0, cut + 1)
}

// The local file a picture's address names, or null when the preview must not load it.
export function localImagePath(src: string, documentPath: string, workspace: string): string | null {
  const written = src.trim()
  if (!written || SCHEME.test(written) || written.startsWith('//') || !documentPath) return null
  const file = written.replace(/[?#].*$/s, '')
  if (!file) return null
  let resolved: string
  try {
    resolved = resolveLinkTarget(file, documentPath)
  } catch {
    return null
  }
  return isWithinPath(resolved, folderOf(documentPath)) || isWithinPath(resolved, workspace) ? resolved : null
}

// A run of sanitised preview HTML with its pictures' addresses made local, or refused.
export function localImages(
  html: string,
  documentPath: string,
  workspace: string,
  toUrl: (path: string) => string = convertFileSrc,
): string {
  if (!/<img/i.test(html)) return html
  const box = parseInert(html)
  let changed = false
  for (const img of Array.from(box.querySelectorAll('img'))) {
    const src = img.getAttribute('src')
    if (src === null || INLINE.test(src.trim())) continue
    const path = localImagePath(src, documentPath, workspace)
    if (path) img.setAttribute('src', toUrl(path))
    else img.removeAttribute('src')
    // A candidate list would load what `src` no longer names.
    img.removeAttribute('srcset')
    changed = true
  }
  return changed ? box.innerHTML : html
}
