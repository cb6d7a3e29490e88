// Fixed content of the settings page: the file types the editor colours (each a key of the editor's
// language table) and the default key bindings.
export const LANGUAGE_GROUPS: { key: string; tags: string[]; note?: string }[] = [
  {
    key: 'settings.langWeb',
    tags: ['vue ✓', 'js', 'jsx', 'mjs', 'cjs', 'ts', 'tsx', 'html', 'htm', 'css', 'scss', 'sass', 'less'],
  },
  { key: 'settings.langBackend', tags: ['py', 'java', 'go', 'rs', 'sql', 'sh', 'bash', 'ps1'] },
  { key: 'settings.langData', tags: ['json', 'md', 'mdx', 'xml', 'yaml', 'yml', 'toml', 'ini'] },
  { key: 'settings.langOther', tags: ['Dockerfile'], note: 'settings.langOtherNote' },
]

export const FUTURE_LANGUAGES = ['php', 'ruby', 'swift', 'kotlin', 'c/cpp', 'lua', 'perl']

export const SHORTCUT_LIST: { id: string; keys: string }[] = [
  { id: 'save', keys: 'Ctrl + S' },
  { id: 'saveAll', keys: 'Ctrl + Shift + S' },
  { id: 'undo', keys: 'Ctrl + Z' },
  { id: 'redo', keys: 'Ctrl + Shift + Z' },
  { id: 'find', keys: 'Ctrl + F' },
  { id: 'replace', keys: 'Ctrl + R' },
  { id: 'globalSearch', keys: 'Ctrl + Shift + F' },
  { id: 'gotoFile', keys: 'Ctrl + Shift + N' },
  { id: 'gotoLine', keys: 'Ctrl + G' },
  { id: 'toggleTerminal', keys: 'Alt + F12' },
  { id: 'toggleComment', keys: 'Ctrl + /' },
  { id: 'duplicateLine', keys: 'Ctrl + D' },
  { id: 'deleteLine', keys: 'Ctrl + Y' },
  { id: 'moveLineUp', keys: 'Shift + Alt + ↑' },
  { id: 'moveLineDown', keys: 'Shift + Alt + ↓' },
  { id: 'openSettings', keys: 'Ctrl + Alt + S' },
]
