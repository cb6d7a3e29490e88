// The page's side of the typing benchmark, shared by the editor's page and the floor's: loaded as a
// plain script before the page's own. The page only says where to look and confirms each key; the
// driver (run.sh) sends the keys and times them from the screen (bench/screen), so both pages are
// timed on the driver's one clock. `post(text)` reports to the driver: "bench:end" asks for
// Ctrl+End; "bench:ready <label> <x y w h> [<x y w h>]" gives the editor's visible text area and,
// beside a preview, the preview's, in window pixels; "bench:key <label> <n>" follows the n-th key's
// change of the text.
function benchRect(el) {
  const r = el.getBoundingClientRect()
  const clip = el.closest('.cm-scroller')?.getBoundingClientRect() ?? r
  const left = Math.max(r.left, clip.left, 0)
  const top = Math.max(r.top, clip.top, 0)
  const right = Math.min(r.right, clip.right, window.innerWidth)
  const bottom = Math.min(r.bottom, clip.bottom, window.innerHeight)
  return [left, top, right - left, bottom - top].map(Math.round).join(' ')
}

async function benchTyping(content, label, post, keys, preview = null) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const now = () => performance.now()
  // A blinking caret would change the screen by itself.
  const still = document.head.appendChild(document.createElement('style'))
  still.textContent = '.cm-cursorLayer { animation: none !important; }'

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

  let seen = 0
  const onKey = () => {
    const changed = new MutationObserver(() => {
      changed.disconnect()
      post(`bench:key ${label} ${++seen}`)
    })
    changed.observe(content, { subtree: true, characterData: true, childList: true })
  }
  content.addEventListener('keydown', onKey, true)
  post(`bench:ready ${label} ${benchRect(content)}${preview ? ` ${benchRect(preview)}` : ''}`)
  while (seen < keys) await frame()
  content.removeEventListener('keydown', onKey, true)
  still.remove()
}
