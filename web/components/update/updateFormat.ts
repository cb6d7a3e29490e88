// How the update dialog shows sizes, dates and the installer's name.

// The native download stops when it has run this long (a server that only drips holds it no longer).
export const DOWNLOAD_DEADLINE_MINUTES = 60

export function formatUpdateSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

export function formatUpdateDate(raw: string, locale: string): string {
  try {
    const date = new Date(raw)
    if (Number.isNaN(date.getTime())) return raw
    return date.toLocaleDateString(locale === 'en-US' ? 'en-US' : 'zh-CN')
  } catch {
    return raw
  }
}

// What download_update accepts as the stored file's name: one plain name, no folder in it.
const isPlainFileName = (name: string) => name !== '' && name !== '.' && name !== '..' && !/[\\/:\0]/.test(name)

// The package kinds the install step tells apart, by the name's ending.
const PACKAGE_KINDS = ['.AppImage', '.deb', '.rpm']

function lastUrlSegment(url: string): string {
  try {
    return decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '')
  } catch {
    return ''
  }
}

// The name the download is stored under: the file name the address ends with, so that the install
// step knows an AppImage (started itself) from a package (handed to the desktop's installer); when
// the address ends in no usable name, the product's name and the version with the package kind the
// address names, if any.
export function installerFileName(version: string, url: string): string {
  const last = lastUrlSegment(url)
  if (isPlainFileName(last)) return last
  const kind = PACKAGE_KINDS.find((ending) => last.toLowerCase().endsWith(ending.toLowerCase())) ?? ''
  return `Velto_${version.replace(/[\\/:\0]/g, '_')}${kind}`
}
