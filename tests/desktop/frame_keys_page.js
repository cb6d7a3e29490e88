// The page's side of the smoke test's run of keys typed into frames, run in the real window as the
// body of an async function (VELTO_BENCH_SCRIPT); smoke.py puts FRAME_KEYS before it: the folder
// and the files to open one after the other, each shown in a frame (a Markdown preview, the PDF
// viewer). For each it reports where its editor (if any), its frame and a harmless click target
// (the active tab) are, then waits for the given number of clicks on the target before the next.
// Every trusted press of the mouse on the page is reported with the time it arrived.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const until = async (check, what) => {
    for (let i = 0; i < 1200 && !check(); i++) await sleep(50)
    if (!check()) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`)
  }
  const centre = (el) => {
    if (!el) return '-1 -1'
    const r = el.getBoundingClientRect()
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`
  }
  let targetClicks = 0
  addEventListener('mousedown', (event) => {
    if (!event.isTrusted) return
    if (event.target.closest?.('.editor-tab.active')) targetClicks++
    void post(`bench:clicked ${Date.now()}`)
  }, true)
  await pinia._s.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
  await editor.openWorkspace(FRAME_KEYS.dir)
  for (const { path, frame, clicks } of FRAME_KEYS.files) {
    await editor.openFile(path, path.split('/').pop())
    await until(() => document.querySelector(frame)?.getBoundingClientRect().width > 0, () => `${frame} (the tab shows: ${document.querySelector('.editor-area')?.textContent?.slice(0, 200)})`)
    // The frame's document loads after the element shows; the PDF viewer's spinner stands until it
    // has drawn the page.
    await until(() => !document.querySelector('.viewer-spinner'), 'the PDF viewer to draw its page')
    await sleep(1500)
    const code = document.querySelector('.cm-scroller')
    await post(`bench:ready ${centre(code)} ${centre(document.querySelector(frame))} ${centre(document.querySelector('.editor-tab.active'))}`)
    const done = targetClicks + clicks
    await until(() => targetClicks >= done, `${clicks} clicks on the tab`)
  }
  await post('bench:done')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'waiting'
