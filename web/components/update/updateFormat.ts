// How the update dialog shows sizes, dates and the installer's name.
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

export function installerFileName(version: string): string {
  return `Velto_${version}_x64-setup.exe`
}
