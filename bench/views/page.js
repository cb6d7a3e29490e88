// The editor's side of the heavy views' benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH (the
// workspace, its two files, the view to time) before this body. After the start the workspace and
// both files are opened and left to settle; then twice "bench:<view> <round> <target> <area>"
// asks the driver to click the target (timed on the screen, bench/screen), and once the view has
// shown it is put away again for the next round.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const $ = (selector) => document.querySelector(selector)
const rect = (el) => {
  const r = el.getBoundingClientRect()
  return [r.left, r.top, r.width, r.height].map(Math.round).join(' ')
}
const until = async (what, test) => {
  for (const start = performance.now(); !test(); await frame())
    if (performance.now() - start > 60000) throw new Error(`no ${what}`)
}
// A blinking caret would change the watched area by itself.
document.head.appendChild(document.createElement('style')).textContent = '.cm-cursorLayer { animation: none !important; }'
// A hovered element's tooltip is a window of its own that could cover the watched area.
const untitled = (el) => {
  for (let at = el; at; at = at.parentElement) at.removeAttribute('title')
  return el
}
const shownFile = (name) => editor.activeTab?.name === name && $('.cm-line')

const pinia = $('[data-v-app]').__vue_app__.config.globalProperties.$pinia
const editor = pinia._s.get('editor')

const views = {
  settings: {
    target: () => $('.activity-settings'),
    area: () => $('.editor-area'),
    shown: () => $('.settings-view .settings-row'),
    putAway: async () => {
      editor.closeSettingsTab()
      await until('text tab', () => shownFile('b.txt'))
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
  await editor.openFile(BENCH.first, 'a.txt')
  await until('first file', () => shownFile('a.txt'))
  await editor.openFile(BENCH.second, 'b.txt')
  await until('second file', () => shownFile('b.txt'))
  await sleep(BENCH.settle)
  for (let round = 1; round <= 2; round++) {
    // The click must not also take the focus from an editor inside the watched area.
    document.activeElement?.blur()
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
