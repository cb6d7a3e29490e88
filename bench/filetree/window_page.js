// The file tree's side of its real-window benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH
// (the tree's root, its large folder, a folder whose first two files are opened) before this body
// and answers each request with a real key or click, timed on the screen (bench/screen).
// "bench:open <sidebar>" waits for F9, which opens the folder; "bench:expand <n> <row> <sidebar>"
// for a click on the large folder's row; "bench:file <n> <row> <editor>" for a click on a file.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const rect = (el) => {
  const r = el.getBoundingClientRect()
  return [r.left, r.top, r.width, r.height].map(Math.round).join(' ')
}
const until = async (test) => {
  for (const start = performance.now(); !test(); await frame())
    if (performance.now() - start > 60000) throw new Error('the tree did not show what was asked')
}
const row = (path) => document.querySelector(`.tree-row[data-path="${CSS.escape(path)}"]`)
// A blinking caret would keep the editor area changing by itself.
document.head.appendChild(document.createElement('style')).textContent = '.cm-cursorLayer { animation: none !important; }'
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const sidebar = document.querySelector('.sidebar-content')
  const opened = new Promise((resolve) => {
    const onKey = (event) => {
      if (event.key !== 'F9') return
      window.removeEventListener('keydown', onKey, true)
      event.preventDefault()
      resolve(editor.openWorkspace(BENCH.root))
    }
    window.addEventListener('keydown', onKey, true)
  })
  post(`bench:open ${rect(sidebar)}`)
  await opened
  const large = `${BENCH.root}/${BENCH.large}`
  await until(() => row(large))
  await sleep(1500)
  for (let round = 1; round <= 2; round++) {
    post(`bench:expand ${round} ${rect(row(large))} ${rect(sidebar)}`)
    await until(() => document.querySelector(`.tree-row[data-path^="${CSS.escape(large)}/"]`))
    await sleep(1500)
    row(large).click()
    await until(() => !document.querySelector(`.tree-row[data-path^="${CSS.escape(large)}/"]`))
    await sleep(500)
  }
  const folder = `${BENCH.root}/${BENCH.files}`
  row(folder).click()
  await until(() => document.querySelectorAll(`.tree-row[data-path^="${CSS.escape(folder)}/"]`).length >= 2)
  await sleep(1000)
  for (let round = 1; round <= 2; round++) {
    const file = document.querySelectorAll(`.tree-row[data-path^="${CSS.escape(folder)}/"]`)[round - 1]
    const area = document.querySelector('.editor-view') ?? document.querySelector('.editor-empty')?.parentElement
    post(`bench:file ${round} ${rect(file)} ${rect(area)}`)
    const path = file.dataset.path
    await until(() => editor.tabs.find((tab) => tab.id === editor.activeTabId)?.path === path && document.querySelector('.cm-line'))
    await sleep(2000)
  }
  await post('bench:result done')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'done'
