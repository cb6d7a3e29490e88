// A whole settings record as the native side answers it, with some sections replaced.
export const settingsRecord = (sections: Record<string, unknown>) => ({
  editor: {
    fontFamily: 'Mono',
    fontSize: 14,
    tabSize: 4,
    insertSpaces: true,
    autoSaveInterval: 60,
    autoSaveOnBlur: true,
    largeFileThresholdMb: 5,
  },
  ui: {
    theme: 'light',
    language: 'en-US',
    sidebarWidth: 260,
    terminalHeight: 240,
    showLineNumbers: true,
    showMinimap: false,
  },
  terminal: { defaultShell: 'cmd.exe', fontFamily: 'Mono', fontSize: 13 },
  shortcuts: [],
  recentWorkspaces: [],
  skippedVersion: '',
  terminalCommands: [],
  commandFilterList: [],
  hooks: {
    onAppStart: { enabled: false, mode: 'parallel', scripts: [] },
    onOpenFolder: { enabled: false, mode: 'parallel', scripts: [] },
  },
  runCommandsByProject: {},
  environment: { envVars: [] },
  ...sections,
})
