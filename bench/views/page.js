// The editor's side of the heavy views' benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH (the
// workspace, its two files, the view to time) before this body. After the start the workspace and
// both files are opened and left to settle, or with BENCH.early only the workspace, its tree shown
// for BENCH.settle ms (a first open before the window has prepared anything); then twice
// "bench:<view> <round> <target> <area>" asks the driver to click the target (timed on the screen,
// bench/screen), and once the view has shown it is put away again for the next round: a file's tab
// is closed, a terminal ended.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const $ = (selector) => document.querySelector(selector)
// An element's rectangle, or a rectangle given as [x, y, width, height].
const rect = (el) => {
  const r = Array.isArray(el) ? el : ((b) => [b.left, b.top, b.width, b.height])(el.getBoundingClientRect())
  return r.map(Math.round).join(' ')
}
const until = async (what, test) => {
  for (const start = performance.now(); !test(); await frame())
    if (performance.now() - start > 60000) throw new Error(`no ${what}`)
}
// A blinking caret would change the watched area by itself.
document.head.appendChild(document.createElement('style')).textContent =
  '.cm-cursorLayer, .xterm .xterm-cursor-blink { animation: none !important; }'
// A hovered element's tooltip is a window of its own that could cover the watched area.
const untitled = (el) => {
  for (let at = el; at; at = at.parentElement) at.removeAttribute('title')
  return el
}
const shownFile = (name) => editor.activeTab?.name === name && $('.cm-line')
// Where a file's view is put away to: the second file, or with no file opened first, any other tab.
const putAwayTo = (name) => (BENCH.early ? editor.activeTab?.name !== name : shownFile('b.txt'))

const pinia = $('[data-v-app]').__vue_app__.config.globalProperties.$pinia
const editor = pinia._s.get('editor')
const terminal = pinia._s.get('terminal')
const row = (name) => $(`.tree-row[data-path="${BENCH.root}/${name}"]`)

// A file of the workspace opened by a click on its row in the tree, shown when `ready` holds.
const fileView = (name, ready) => ({
  target: () => row(name),
  area: () => $('.editor-area'),
  shown: () => editor.activeTab?.name === name && ready(),
  putAway: async () => {
    await editor.closeTab(editor.activeTab.id)
    await until('text tab', () => putAwayTo(name))
  },
})

const views = {
  settings: {
    target: () => $('.activity-settings'),
    area: () => $('.editor-area'),
    shown: () => $('.settings-view .settings-row'),
    putAway: async () => {
      editor.closeSettingsTab()
      await until('text tab', () => (BENCH.early ? editor.activeTab?.kind !== 'settings' : shownFile('b.txt')))
    },
  },
  run: {
    target: () => $('.run-add'),
    area: () => $('.editor-area'),
    shown: () => $('.run-dialog .run-title-input'),
    putAway: async () => {
      $('.run-dialog .run-cancel').click()
      await until('dialog gone', () => !$('.run-dialog'))
    },
  },
  git: {
    target: () => $('.activity-git'),
    area: () => $('.sidebar-content'),
    shown: () => $('.git-panel .git-tree'),
    putAway: async () => {
      $('.activity-explorer').click()
      await until('file tree', () => $('.tree-row'))
    },
  },
  // The folder's "open in terminal": the panel and a shell at its prompt, the terminal ended after.
  terminal: {
    prepare: async () => {
      row('src').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 60, clientY: 200 }))
      await until('context menu', () => $('.context-menu-item'))
    },
    target: () => [...document.querySelectorAll('.context-menu-item')].find((el) => el.textContent.includes('⌨️')),
    area: () => $('.layout-body'),
    shown: () => terminal.tabs.length === 1 && $('.terminal-container .xterm-rows')?.textContent.trim(),
    putAway: async () => {
      $('.terminal-tab.active .terminal-tab-close').click()
      await until('terminal gone', () => terminal.tabs.length === 0 && !terminal.visible)
      document.activeElement?.blur()
    },
  },
  markdown: fileView('guide.md', () => $('.markdown-editor .cm-line')),
  // Coloured: its language has come with it.
  typescript: fileView('main.ts', () => $('.cm-line span[class]')),
  pdf: {
    ...fileView('two-pages.pdf', () => $('.pdf-frame')),
    // Where the first page stands: the middle of the body, below the viewer's toolbar.
    area: () => {
      const r = $('.editor-area').getBoundingClientRect()
      return [r.left + r.width / 2 - 30, r.top + 150, 60, 60]
    },
  },
  close: {
    target: () => $(`.editor-tab.active .tab-close`),
    area: () => $('.editor-view-body'),
    shown: () => shownFile('a.txt'),
    putAway: async () => {
      await editor.openFile(BENCH.second, 'b.txt')
      await until('second file', () => shownFile('b.txt'))
    },
  },
}

try {
  const view = views[BENCH.view]
  await editor.openWorkspace(BENCH.root)
  await until('file tree', () => $('.tree-row'))
  if (!BENCH.early) {
    await editor.openFile(BENCH.first, 'a.txt')
    await until('first file', () => shownFile('a.txt'))
    await editor.openFile(BENCH.second, 'b.txt')
    await until('second file', () => shownFile('b.txt'))
  }
  // The click is asked for 300 ms after each round's start: an early first open is asked for
  // BENCH.settle ms after the tree is shown.
  await sleep(BENCH.early ? Math.max(0, BENCH.settle - 300) : BENCH.settle)
  for (let round = 1; round <= 2; round++) {
    // The click must not also take the focus from an editor inside the watched area.
    document.activeElement?.blur()
    await view.prepare?.()
    await sleep(300)
    post(`bench:${BENCH.view} ${round} ${rect(untitled(view.target()))} ${rect(view.area())}`)
    await until(`${BENCH.view} shown`, view.shown)
    post(`bench:shown ${round}`)
    await sleep(1500)
    await view.putAway()
    await sleep(1000)
  }
  await post('bench:result done')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'done'
