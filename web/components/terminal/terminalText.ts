// Text rules of the terminal panel: what was typed on a prompt line, and how a command text
// becomes the lines sent to a shell.

// Without a workspace a terminal starts in the folder that holds the users' home folders.
export const NO_WORKSPACE_FOLDER = '/home'

const PROMPTS = [
  /^[A-Z]:[\\/].*?>\s*(.*)$/, // drive prompt: C:\work>
  /^PS\s+[A-Z]:[\\/].*?>\s*(.*)$/, // PowerShell: PS C:\work>
  /^[^$]*[$#]\s+(.*)$/, // POSIX: user@host:~/work$
]

// The command on a prompt line, or null when there is none worth remembering.
export function commandFromPromptLine(line: string | undefined | null): string | null {
  const text = (line ?? '').replace(/\s+$/, '')
  if (!text) return null
  let command = text
  for (const prompt of PROMPTS) {
    const match = prompt.exec(text)
    if (match) {
      command = match[1]
      break
    }
  }
  command = command.trim()
  return command.length < 2 ? null : command
}

// The non-blank lines of a command text, trailing blanks removed.
export function commandLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/\s+$/, ''))
    .filter((line) => line.trim() !== '')
}

// The last segment of a workspace path, empty segments dropped.
export function workspaceName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '')
  return parts[parts.length - 1] ?? ''
}
