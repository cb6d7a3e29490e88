// The name a pasted copy takes when its own is taken, as the native paste names it:
// "a.txt" → "a - 副本.txt" → "a - 副本 (2).txt"; a leading dot starts no extension.
export function freeCopyName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name
  const dot = name.lastIndexOf('.')
  const hasExtension = dot > 0
  const stem = hasExtension ? name.slice(0, dot) : name
  const extension = hasExtension ? name.slice(dot) : ''
  let candidate = fittedCopyName(stem, ' - 副本', extension)
  for (let counter = 2; taken(candidate); counter++) candidate = fittedCopyName(stem, ` - 副本 (${counter})`, extension)
  return candidate
}

// A name has at most 255 bytes of UTF-8.
const NAME_MAX = 255
const utf8Length = (text: string) => new TextEncoder().encode(text).length

// `text` cut to at most `room` bytes of UTF-8, never inside a character.
function utf8Prefix(text: string, room: number): string {
  let used = 0
  let out = ''
  for (const char of text) {
    used += utf8Length(char)
    if (used > room) break
    out += char
  }
  return out
}

// stem + mark + extension, the stem cut short where the whole would be longer than a name may
// be; when not even one byte of the stem would fit, the whole name is cut and the extension goes.
function fittedCopyName(stem: string, mark: string, extension: string): string {
  const fixed = utf8Length(mark) + utf8Length(extension)
  if (fixed < NAME_MAX) return utf8Prefix(stem, NAME_MAX - fixed) + mark + extension
  return utf8Prefix(stem + extension, NAME_MAX - utf8Length(mark)) + mark
}
