// The editor's side of the PDF benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH (the PDF, a
// text file) before this body. A text tab is shown; each F9 the driver sends shows the PDF's tab
// (opened on the first, activated again on the second), and the driver times it on the screen.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  await editor.openFile(BENCH.text, 'notes.txt')
  while (!document.querySelector('.cm-line')) await frame()
  for (let round = 1; round <= 2; round++) {
    const pressed = new Promise((resolve) => {
      const onKey = (event) => {
        if (event.key !== 'F9') return
        window.removeEventListener('keydown', onKey, true)
        event.preventDefault()
        resolve()
      }
      window.addEventListener('keydown', onKey, true)
    })
    // Before the second key the text tab shows no white pixel where the page is watched for: the
    // kept page, shown at once, is then seen to arrive as a page loaded anew is (after the first
    // key the viewer's own dark body comes between the text and the page).
    if (round === 2)
      document.head.appendChild(document.createElement('style')).textContent =
        '.cm-editor, .cm-scroller, .cm-gutters, .cm-content { background: #000 !important; color: #777 !important; }'
    const r = document.querySelector('.editor-view-body').getBoundingClientRect()
    post(`bench:pdf ${round} ${[r.left, r.top, r.width, r.height].map(Math.round).join(' ')}`)
    await pressed
    await editor.openFile(BENCH.pdf, 'two-pages.pdf')
    // A PDF's tab shown again finds its viewer kept, hidden until then.
    const pdfShown = () => {
      const pdf = document.querySelector('.pdf-frame')
      return !!pdf && getComputedStyle(pdf).visibility !== 'hidden'
    }
    while (!pdfShown()) await frame()
    post(`bench:shown ${round}`)
    // The driver has timed the page; back to the text for the next round.
    await new Promise((resolve) => setTimeout(resolve, 3000))
    editor.switchTab('prev')
    while (pdfShown()) await frame()
    await new Promise((resolve) => setTimeout(resolve, 500))
  }
  await post('bench:result done')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'done'
