// The page's side of the smoke test's typing runs, run in the real window as the body of an async
// function (VELTO_BENCH_SCRIPT); smoke.py puts TYPING before it: the folder, the file typed into
// (a), the file whose tab is clicked (b), a file whose saves fail (unsavable, or ''), and how many
// milliseconds each key press holds the page (a keystroke path under load).
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const name = (path) => path.split('/').pop()
  // Only the roads under test write: no auto-save.
  await pinia._s.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
  await editor.openWorkspace(TYPING.dir)
  await editor.openFile(TYPING.b, name(TYPING.b))
  if (TYPING.unsavable) {
    await editor.openFile(TYPING.unsavable, name(TYPING.unsavable))
    editor.setTabContent(`tab:${TYPING.unsavable}`, 'cannot be saved')
  }
  // The typed file's editor has the keys, its caret at the end.
  async function typeIntoA() {
    await editor.openFile(TYPING.a, name(TYPING.a))
    let view = null
    while (!(view = editor.activeEditorView) || !document.querySelector('.cm-content')) await frame()
    await sleep(200)
    view.focus()
    view.dispatch({ selection: { anchor: view.state.doc.length } })
  }
  await typeIntoA()
  addEventListener('keydown', () => {
    const end = performance.now() + TYPING.slow
    while (performance.now() < end);
  }, true)
  // A close question is reported with its text and answered "quit anyway".
  void (async () => {
    for (;;) {
      await sleep(50)
      const box = document.querySelector('.confirm-box')
      if (!box) continue
      await post(`bench:asked ${box.querySelector('.confirm-message')?.textContent ?? ''}`)
      box.querySelector('.confirm-ok')?.click()
      await sleep(500)
    }
  })()
  const tab = document.querySelector(`.editor-tab[data-tab-id="tab:${TYPING.b}"]`).getBoundingClientRect()
  await post(`bench:ready ${Math.round(tab.x + tab.width / 2)} ${Math.round(tab.y + tab.height / 2)}`)
  // Once the typing has settled: what each file's tab holds.
  const texts = () => JSON.stringify(editor.tabs.map((t) => t.content))
  let last = texts()
  for (let quiet = 0, changed = false; !(changed && quiet >= 3000); ) {
    await sleep(100)
    if (texts() === last) quiet += 100
    else [last, changed, quiet] = [texts(), true, 0]
  }
  const content = (path) => editor.tabs.find((t) => t.path === path)?.content
  await post(`bench:typed ${JSON.stringify({ a: content(TYPING.a), b: content(TYPING.b) })}`)
  await typeIntoA()
  await post('bench:ready again')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'waiting'
