// The page's side of the smoke test's keys-then-click run, run in the real window as the body of
// an async function (VELTO_BENCH_SCRIPT); smoke.py puts CLICK_KEYS before it: the folder, the file
// typed into (a), the file whose tab is clicked right after the keys (b), and how many keys each
// round types. Each round: the caret at the end of a, "ready" with where b's tab is, and once the
// keys have settled what each file's tab holds.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const name = (path) => path.split('/').pop()
  await pinia._s.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
  await editor.openWorkspace(CLICK_KEYS.dir)
  await editor.openFile(CLICK_KEYS.b, name(CLICK_KEYS.b))
  const content = (path) => editor.tabs.find((t) => t.path === path)?.content ?? ''
  for (let round = 1; ; round++) {
    await editor.openFile(CLICK_KEYS.a, name(CLICK_KEYS.a))
    let view = null
    while (!(view = editor.activeEditorView) || !document.querySelector('.cm-content')) await frame()
    await sleep(200)
    view.focus()
    view.dispatch({ selection: { anchor: view.state.doc.length } })
    const tab = document.querySelector(`.editor-tab[data-tab-id="tab:${CLICK_KEYS.b}"]`).getBoundingClientRect()
    const want = content(CLICK_KEYS.a).length + CLICK_KEYS.keys
    await post(`bench:ready ${round} ${Math.round(tab.x + tab.width / 2)} ${Math.round(tab.y + tab.height / 2)}`)
    // Settled: a has every key and b is in front, or nothing has changed for a few seconds.
    const texts = () => JSON.stringify([content(CLICK_KEYS.a), content(CLICK_KEYS.b), editor.activeTab?.path])
    let last = texts()
    for (let quiet = 0, changed = false; ; ) {
      await sleep(50)
      const done = content(CLICK_KEYS.a).length >= want && editor.activeTab?.path === CLICK_KEYS.b
      if (texts() === last) quiet += 50
      else [last, changed, quiet] = [texts(), true, 0]
      if ((done && quiet >= 300) || (changed && quiet >= 4000)) break
    }
    await post(`bench:typed ${round} ${JSON.stringify({ a: content(CLICK_KEYS.a), b: content(CLICK_KEYS.b) })}`)
  }
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'waiting'
