// Ctrl+C while `yes` floods a terminal, in the real window (VELTO_BENCH_SCRIPT): the driver puts
// BENCH (runs, folder) before this body and answers each "bench:interrupt <run> <x y w h>" (the
// terminal's screen in window pixels) with a real Ctrl+C, which it times on the screen itself.
// The page's own figure runs from that key event to the paint of the frame whose cursor line is
// the prompt; "bench:done" tells the driver the prompt is there.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
const PROMPT = 'READY$'
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const terminals = pinia._s.get('terminal')
  const cursorLine = (term) => {
    const buffer = term.buffer.active
    return buffer.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true).trimEnd() ?? ''
  }
  const times = []
  for (let run = 1; run <= BENCH.runs; run++) {
    const before = terminals.activeTabId
    window.dispatchEvent(new CustomEvent('velto:run-command', {
      detail: { command: 'yes', title: `flood ${run}`, cwd: BENCH.cwd, env: { PS1: `${PROMPT} ` } },
    }))
    while (terminals.activeTabId === before) await frame()
    const id = terminals.activeTabId
    let term
    while (!(term = window.__velto_terminal_instances?.get(id))) await frame()
    while (cursorLine(term) !== 'y') await frame()
    // A second of flooding: whatever piles up in the page does so now.
    const floodUntil = performance.now() + 1000
    while (performance.now() < floodUntil) await frame()
    // A blinking cursor would change the screen by itself.
    term.options.cursorBlink = false
    term.focus()
    const pressed = new Promise((resolve) => {
      const onKey = (event) => {
        if (!event.ctrlKey || event.key.toLowerCase() !== 'c') return
        window.removeEventListener('keydown', onKey, true)
        resolve(performance.now())
      }
      window.addEventListener('keydown', onKey, true)
    })
    const r = term.element.querySelector('.xterm-screen').getBoundingClientRect()
    post(`bench:interrupt ${run} ${[r.left, r.top, r.width, r.height].map(Math.round).join(' ')}`)
    const start = await pressed
    while (cursorLine(term) !== PROMPT) await frame()
    await painted()
    times.push(performance.now() - start)
    post(`bench:done ${run}`)
    // The driver waits for a second of a still screen; the next flood must not start within it.
    await new Promise((resolve) => setTimeout(resolve, 2500))
  }
  await post(`bench:result ${JSON.stringify(times)}`)
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'done'
