// The extension of a file path, as the editor picks languages and previews by it.
export function getFileExtension(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  if (dot > 0) return name.slice(dot + 1).toLowerCase()
  const lower = name.toLowerCase()
  return lower === 'dockerfile' || lower === 'makefile' ? lower : ''
}

// The last segment of a path, split at "/" and "\".
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? ''
}
