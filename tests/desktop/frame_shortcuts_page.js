// The page's side of the smoke test's shortcuts pressed in the PDF viewer, run in the real window
// as the body of an async function (VELTO_BENCH_SCRIPT); smoke.py puts FRAME_SHORTCUTS before it:
// the folder and the PDF. Each time the viewer shows the PDF the page says where its frame is; the
// test clicks into it and presses a shortcut, and the page says what the shortcut did.
const ipc = window.__VELTO_IPC__
const post = (message) =>
  window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const until = async (check, what) => {
    for (let i = 0; i < 1200 && !check(); i++) await sleep(50)
    if (!check()) throw new Error(`timed out waiting for ${what}`)
  }
  const centre = (el) => {
    const r = el.getBoundingClientRect()
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`
  }
  const { dir, pdf } = FRAME_SHORTCUTS
  // Each time the focus goes into the viewer's frame (the test's click), the page says so: the
  // test presses its keys only then.
  let inside = false
  ;(async () => {
    for (;;) {
      const now = document.activeElement?.classList.contains('pdf-frame') ?? false
      if (now && !inside) await post('bench:focused')
      inside = now
      await sleep(20)
    }
  })()
  const showPdf = async () => {
    await editor.openFile(pdf, pdf.split('/').pop())
    await until(() => document.querySelector('.pdf-frame')?.getBoundingClientRect().width > 0, 'the PDF frame')
    await until(() => !document.querySelector('.viewer-spinner'), 'the PDF viewer to draw its page')
    await sleep(1000)
    // A frame kept from before may still hold the focus: the click is what must give it.
    if (document.activeElement instanceof HTMLIFrameElement) document.activeElement.blur()
    inside = false
    await post(`bench:ready ${centre(document.querySelector('.pdf-frame'))}`)
  }
  await pinia._s.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
  await editor.openWorkspace(dir)

  await showPdf()
  await until(() => document.querySelector('.goto-dialog'), 'the go-to-file dialog')
  await post('bench:shown goto')
  document.querySelector('.goto-close').click()
  await until(() => !document.querySelector('.goto-dialog'), 'the go-to-file dialog to close')

  await showPdf()
  await until(() => editor.activeTab?.kind === 'settings', 'the settings tab')
  await post('bench:shown settings')

  await showPdf()
  await until(() => !editor.tabs.some((tab) => tab.path === pdf), 'the PDF tab to close')
  await post('bench:shown closed')

  // Ctrl+P in the viewer asks the engine to print: the page must go on answering meanwhile.
  await showPdf()
  for (let i = 0; i < 1200; i++) {
    await post(`bench:tick ${i}`)
    await sleep(100)
  }
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'waiting'
