// The editor's side of the Markdown benchmark (VELTO_BENCH_SCRIPT): the driver puts BENCH before
// this body. The page's own probe, a timer due every 10 ms, notes how long past its time it ran:
// the longest such wait is the longest the page left any question unanswered. The preview's
// state stands on its pane ("rendering", "shown" once the frame shows the whole text, "coloured"
// once its code is coloured too). Reports go to the driver as "bench:…" lines.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const $ = (selector) => document.querySelector(selector)
const until = async (what, test, limit = 120000) => {
  for (const start = performance.now(); !test(); await frame())
    if (performance.now() - start > limit) throw new Error(`no ${what} within ${limit} ms`)
}
// A blinking caret would change the watched area by itself.
document.head.appendChild(document.createElement('style')).textContent = '.cm-cursorLayer { animation: none !important; }'

const probe = {
  worst: 0,
  timer: null,
  start() {
    this.worst = 0
    let due = performance.now() + 10
    const tick = () => {
      const now = performance.now()
      this.worst = Math.max(this.worst, now - due)
      due = now + 10
      this.timer = setTimeout(tick, 10)
    }
    this.timer = setTimeout(tick, 10)
  },
  stop() {
    clearTimeout(this.timer)
    return Math.round(this.worst)
  },
}

const pinia = $('[data-v-app]').__vue_app__.config.globalProperties.$pinia
const editor = pinia._s.get('editor')
const markdown = BENCH.file.endsWith('.md')
const previewState = () => $('.markdown-preview')?.dataset.preview
const shownFile = (name, first) => editor.activeTab?.name === name && $('.cm-line')?.textContent?.startsWith(first)
const rect = (el) => {
  const r = el.getBoundingClientRect()
  return [r.left, r.top, r.width, r.height].map(Math.round).join(' ')
}

async function open(path) {
  const name = path.split('/').pop()
  await editor.openFile(path, name)
  await until(`${name} in the editor`, () => shownFile(name, '# The manual'))
}

try {
  await sleep(BENCH.settle)
  if (BENCH.warm) {
    // The first view of the session is timed apart: the large file is not the first.
    await open(BENCH.warm)
    if (markdown) await until('the warm-up preview', () => previewState() === 'coloured')
    editor.closeTab(editor.activeTabId, { save: false })
    await sleep(1000)
  }
  probe.start()
  const start = performance.now()
  await open(BENCH.file)
  let shown = 0
  let coloured = 0
  if (markdown) {
    await until('the whole preview', () => previewState() === 'shown' || previewState() === 'coloured', BENCH.limit ?? 120000)
    shown = performance.now() - start
    await until('the preview coloured', () => previewState() === 'coloured', BENCH.limit ?? 120000)
    coloured = performance.now() - start
    // The driver reads the process's CPU time from here to the report below.
    post('bench:coloured')
  }
  await sleep(BENCH.after)
  post(`bench:open ${probe.stop()} ${Math.round(shown)} ${Math.round(coloured)}`)

  // Edits: the driver presses the keys, timed from the screen; the page puts the caret after the
  // first backtick of the first fence with a language and reports where to look, then each key's
  // longest wait until the preview (or the plain text) has settled again.
  for (let edit = 1; edit <= BENCH.edits; edit++) {
    const view = editor.activeEditorView
    if (edit === 1) {
      const at = view.state.doc.toString().indexOf('```python') + 1
      view.dispatch({ selection: { anchor: at }, scrollIntoView: true })
      view.focus()
      await sleep(500)
    }
    const before = view.state.doc.length
    const watched = markdown ? $('.split-preview') : $('.cm-scroller')
    // Each state the preview passes through from the key on.
    const states = []
    const watch = markdown && new MutationObserver(() => states.push(previewState()))
    if (watch) watch.observe($('.markdown-preview'), { attributes: true, attributeFilter: ['data-preview'] })
    const reached = (...wanted) => states.includes('rendering') && wanted.includes(states.at(-1))
    probe.start()
    post(`bench:ready ${edit} ${rect(watched)}`)
    await until(`edit ${edit} in the text`, () => view.state.doc.length !== before, 30000)
    if (markdown) {
      // Shown; the colours may take longer (language detection tries every grammar on each block).
      await until(`edit ${edit} in the preview`, () => reached('shown', 'coloured'), 30000)
      await until(`edit ${edit} coloured`, () => reached('coloured'), 30000).catch(() => {})
      watch.disconnect()
      await sleep(300)
    } else {
      await sleep(1000)
    }
    post(`bench:edited ${edit} ${probe.stop()}`)
    await sleep(500)
  }
  post('bench:result done')
} catch (error) {
  post(`bench:failed ${error}`)
}
return 'done'
