// The editor's side of the day benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH (the
// workspace, its files, the rounds) before this body. Each round opens every file in turn, each
// left to show whole (a Markdown file in split view until its preview is coloured, the PDF until
// its viewer says it has a page), types into three text files and saves them, opens the settings,
// then closes every tab. After each round "bench:round <n>" tells the driver to read the web
// process's memory, and the page rests meanwhile.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const $ = (selector) => document.querySelector(selector)
const until = async (what, test, limit = 120000) => {
  for (const start = performance.now(); !test(); await frame())
    if (performance.now() - start > limit) throw new Error(`no ${what} within ${limit} ms`)
}

const pinia = $('[data-v-app]').__vue_app__.config.globalProperties.$pinia
const editor = pinia._s.get('editor')
const typed = 'the quick brown fox jumps over the lazy dog. '.repeat(5).slice(0, 200)

async function show(file) {
  const name = file.split('/').pop()
  await editor.openFile(file, name)
  await until(`${name} open`, () => editor.activeTab?.name === name)
  if (name.endsWith('.md')) await until(`${name} coloured`, () => $('.markdown-preview')?.dataset.preview === 'coloured')
  else if (name.endsWith('.pdf')) await until(`${name} shown`, () => $('.pdf-frame') && !$('.pdf-viewer .viewer-state'))
  else if (name.endsWith('.png')) await until(`${name} shown`, () => $('.image-viewer img'))
  else await until(`${name} in the editor`, () => $('.cm-content'))
}

async function type(file) {
  await show(file)
  const view = editor.activeEditorView
  for (let i = 0; i < typed.length; i += 20) {
    view.dispatch(view.state.replaceSelection(typed.slice(i, i + 20)))
    await frame()
  }
  await editor.saveTab(editor.activeTabId)
  await until(`${file} saved`, () => !editor.activeTab?.dirty)
}

try {
  await editor.openWorkspace(BENCH.root)
  await sleep(2000)
  for (let round = 1; round <= BENCH.rounds; round++) {
    for (const file of BENCH.files) await show(file)
    for (const file of BENCH.typed) await type(file)
    editor.openSettingsTab()
    await until('the settings', () => $('.settings-view .settings-row'))
    for (const tab of [...editor.tabs]) await editor.closeTab(tab.id)
    await until('every tab closed', () => editor.tabs.length === 0)
    await sleep(BENCH.rest)
    post(`bench:round ${round}`)
    await sleep(BENCH.rest)
  }
  post('bench:result done')
} catch (error) {
  post(`bench:failed ${error}`)
}
return 'done'
