// The palette's fixed entries and its filter.
import type { EditorView } from '@codemirror/view'
import { useEditorStore } from '../../stores/editor'
import { useTerminalStore } from '../../stores/terminal'

export interface PaletteCommand {
  id: string
  label: string
  description: string
  shortcut?: string
  icon: string
  run: () => void
}

const send = (name: string) => window.dispatchEvent(new CustomEvent(name))

export function paletteCommands(): PaletteCommand[] {
  const editor = useEditorStore()
  const terminal = useTerminalStore()
  // An editor shown means its commands are loaded already: the import only hands them over.
  const history = (step: 'undo' | 'redo') => {
    const view = editor.activeEditorView as EditorView | null
    if (view) void import('@codemirror/commands').then((commands) => commands[step](view))
  }
  return [
    {
      id: 'openFile',
      label: '打开文件',
      description: '从文件树中选择并打开文件',
      shortcut: 'Ctrl+P',
      icon: 'file-text',
      run: () => send('velto:show-goto'),
    },
    {
      id: 'openFolder',
      label: '打开文件夹',
      description: '将文件夹作为项目根目录打开',
      icon: 'folder-open',
      run: () => send('velto:open-folder'),
    },
    {
      id: 'save',
      label: '保存',
      description: '保存当前文件',
      shortcut: 'Ctrl+S',
      icon: 'save',
      run: () => void (editor.activeTab && editor.saveAndTell(editor.activeTab.id)),
    },
    {
      id: 'saveAll',
      label: '保存全部',
      description: '保存所有打开的文件',
      shortcut: 'Ctrl+K Ctrl+S',
      icon: 'save-all',
      // Only modified tabs: writing a clean one would put back a text the disk may have moved past.
      run: () => void editor.saveAllTabs(true),
    },
    {
      id: 'closeFile',
      label: '关闭文件',
      description: '关闭当前文件',
      shortcut: 'Ctrl+W',
      icon: 'trash-2',
      run: () => void (editor.activeTab && editor.closeTab(editor.activeTab.id)),
    },
    {
      id: 'undo',
      label: '撤销',
      description: '撤销上一步操作',
      shortcut: 'Ctrl+Z',
      icon: 'undo-2',
      run: () => history('undo'),
    },
    {
      id: 'redo',
      label: '重做',
      description: '重做上一步撤销',
      shortcut: 'Ctrl+Shift+Z',
      icon: 'redo-2',
      run: () => history('redo'),
    },
    {
      id: 'toggleTerminal',
      label: '切换终端面板',
      description: '显示/隐藏底部终端',
      shortcut: 'Ctrl+`',
      icon: 'square-terminal',
      run: () => terminal.toggle(),
    },
    {
      id: 'newTerminal',
      label: '新建终端',
      description: '创建一个新的终端标签页',
      icon: 'square-terminal',
      run: () => send('velto:new-terminal'),
    },
    {
      id: 'openSettings',
      label: '打开设置',
      description: '以标签页打开应用设置',
      shortcut: 'Ctrl+Alt+S',
      icon: 'settings',
      run: () => editor.openSettingsTab(),
    },
    {
      id: 'globalSearch',
      label: '全局搜索',
      description: '在项目所有文件中搜索内容',
      shortcut: 'Ctrl+Shift+F',
      icon: 'search',
      run: () => send('velto:show-search'),
    },
    {
      id: 'refresh',
      label: '刷新文件树',
      description: '重新扫描项目目录结构',
      shortcut: 'Ctrl+Shift+R',
      icon: 'rotate-ccw',
      run: () => send('velto:refresh-tree'),
    },
  ]
}

export function filterCommands<T extends Pick<PaletteCommand, 'id' | 'label' | 'description'>>(
  commands: T[],
  query: string,
): T[] {
  const q = query.trim().toLowerCase()
  if (!q) return commands
  return commands
    .filter(
      (c) =>
        c.label.toLowerCase().includes(q) || c.description.toLowerCase().includes(q) || c.id.toLowerCase().includes(q),
    )
    .slice(0, 50)
}
