// The name a pasted copy takes when its own is taken, as the native paste names it:
// "a.txt" → "a - 副本.txt" → "a - 副本 (2).txt"; a leading dot starts no extension.
export function freeCopyName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name
  const dot = name.lastIndexOf('.')
  const hasExtension = dot > 0
  const stem = hasExtension ? name.slice(0, dot) : name
  const extension = hasExtension ? name.slice(dot) : ''
  let candidate = `${stem} - 副本${extension}`
  for (let counter = 2; taken(candidate); counter++) candidate = `${stem} - 副本 (${counter})${extension}`
  return candidate
}
