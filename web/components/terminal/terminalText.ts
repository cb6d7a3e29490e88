// Text rules of the terminal panel: what was typed on a prompt line, and how a command text
// becomes the lines sent to a shell.

// Without a workspace a terminal starts in the user's folder; this only when it cannot be asked.
export const NO_WORKSPACE_FOLDER = '/'

const PROMPTS = [
  /^[A-Z]:[\\/].*?>\s*(.*)$/, // drive prompt: C:\work>
  /^PS\s+[A-Z]:[\\/].*?>\s*(.*)$/, // PowerShell: PS C:\work>
  /^[^$]*[$#]\s+(.*)$/, // POSIX: user@host:~/work$
]

// The command typed after a prompt, or null when the line holds no prompt with a command worth
// remembering: an empty prompt, a password prompt and a program's own line record nothing.
export function commandFromPromptLine(line: string | undefined | null): string | null {
  const text = (line ?? '').replace(/\s+$/, '')
  if (!text) return null
  const match = PROMPTS.map((prompt) => prompt.exec(text)).find((found) => found !== null)
  const command = match ? match[1].trim() : ''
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
  const parts = path.split('/').filter((part) => part !== '')
  return parts[parts.length - 1] ?? ''
}
