// Typing latency in a page, shared by the editor's page and the floor's: loaded as a plain script
// before the page's own. `post(text)` reports to the driver, which answers with real key presses
// (XTest): Ctrl+End when asked with "bench:end", then one key per "bench:key" after "bench:ready".
// Each latency runs from the key event's time stamp to the paint after the text has changed (a
// task queued from the next frame's animation callback runs after that frame's paint).
async function benchTyping(content, label, post, keys) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const now = () => performance.now()
  const keyTime = (event) => (event.timeStamp > 1e12 ? now() : event.timeStamp)

  const ended = new Promise((resolve) => {
    const onUp = (event) => {
      if (event.key !== 'End') return
      content.removeEventListener('keyup', onUp, true)
      resolve()
    }
    content.addEventListener('keyup', onUp, true)
  })
  post(`bench:end ${label}`)
  await ended

  // Quiet: half a second of frames without a long task, so a parser catching up does not count.
  const quietSince = now()
  for (let last = now(), steady = 0; steady < 30; ) {
    await frame()
    const t = now()
    steady = t - last < 40 ? steady + 1 : 0
    last = t
    if (t - quietSince > 60000) throw new Error(`${label}: the page did not become quiet`)
  }

  const latencies = []
  const onKey = (event) => {
    const start = keyTime(event)
    const changed = new MutationObserver(() => {
      changed.disconnect()
      requestAnimationFrame(() =>
        setTimeout(() => {
          latencies.push(now() - start)
          post(`bench:key ${label} ${latencies.length}`)
        }, 0),
      )
    })
    changed.observe(content, { subtree: true, characterData: true, childList: true })
  }
  content.addEventListener('keydown', onKey, true)
  post(`bench:ready ${label}`)
  while (latencies.length < keys) await frame()
  content.removeEventListener('keydown', onKey, true)
  return latencies
}
