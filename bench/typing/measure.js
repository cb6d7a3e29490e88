// The page's side of the typing benchmark, shared by the editor's page and the floor's: loaded as a
// plain script before the page's own. The page only says where to look and confirms each key; the
// driver (run.sh) sends the keys and times them from the screen (bench/screen), so both pages are
// timed on the driver's one clock. `post(text)` reports to the driver: "bench:end" asks for
// Ctrl+End; "bench:ready <label> <parse> <x y w h> [<x y w h>]" says whether the whole file was
// parsed when typing starts ("parsed" or "unparsed") and gives the area to watch (the editor's
// visible text, or the part of it the typing reaches) and, beside a preview, the preview's, in window pixels;
// "bench:key <label> <n>" follows the n-th key's change of the text; "bench:box <label> <w> <h>" gives
// the size of the editor's text area with its scroll bar, which the floor's editor is given too.
// The scroll bars are left out: their thumb moves with a scroll, not with the text.
function benchRect(el) {
  const r = el.getBoundingClientRect()
  const scroller = el.closest('.cm-scroller')
  const box = scroller?.getBoundingClientRect()
  const clip = scroller
    ? { left: box.left + scroller.clientLeft, top: box.top + scroller.clientTop,
        right: box.left + scroller.clientLeft + scroller.clientWidth, bottom: box.top + scroller.clientTop + scroller.clientHeight }
    : r
  const left = Math.max(r.left, clip.left, 0)
  const top = Math.max(r.top, clip.top, 0)
  const right = Math.min(r.right, clip.right, window.innerWidth)
  const bottom = Math.min(r.bottom, clip.bottom, window.innerHeight)
  return [left, top, right - left, bottom - top].map(Math.round).join(' ')
}

// Whether the editor's syntax tree covers the whole file, read from its state the same way on both
// pages (the library's own test needs its module, which the editor's page cannot import).
function benchParsed(view) {
  const field = view.state.values.find((v) => v && typeof v.context?.isDone === 'function' && 'tree' in v)
  if (!field) return null
  return field.tree === field.context.tree && field.context.isDone(view.state.doc.length)
}

// `view` is the editor; `place(view)`, if given, puts the caret where the typing goes after Ctrl+End;
// `parse(view)`, if given, is called each frame until the whole file is parsed (the floor has no
// parse of its own beyond the screen); `watchTyped` watches only as far across as
// the typing goes.
async function benchTyping(content, label, post, keys, { preview = null, view, place, parse, watchTyped = false } = {}) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const now = () => performance.now()
  // A blinking caret would change the screen by itself.
  const still = document.head.appendChild(document.createElement('style'))
  still.textContent = '.cm-cursorLayer { animation: none !important; }'

  const keyUp = (name) => new Promise((resolve) => {
    const onUp = (event) => {
      if (event.key !== name) return
      content.removeEventListener('keyup', onUp, true)
      resolve()
    }
    content.addEventListener('keyup', onUp, true)
  })
  const ended = keyUp('End')
  post(`bench:end ${label}`)
  await ended
  if (place) place(view)

  // Every run starts with the whole file parsed: the editor's own parse ahead, the floor's forced.
  const parseSince = now()
  while (benchParsed(view) === false) {
    if (parse) parse(view)
    await frame()
    if (now() - parseSince > 60000) throw new Error(`${label}: the file was not parsed within a minute`)
  }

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
  const parsed = benchParsed(view)
  const state = parsed === null ? 'plain' : parsed ? 'parsed' : 'unparsed'
  let area = benchRect(content)
  if (watchTyped) {
    // The text as far across as the typing will take the caret's line, all the way down (a
    // recolouring counts too), short of an overlay scroll bar, which fades in and out by itself.
    const [x, y, w, h] = area.split(' ').map(Number)
    const line = view.coordsAtPos(view.state.selection.main.head)
    const across = Math.ceil(line.left - x + view.defaultCharacterWidth * (keys + 10))
    area = [x, y, Math.min(w, across), h].join(' ')
  }
  const scroller = content.closest('.cm-scroller')
  if (scroller) {
    const { width, height } = scroller.getBoundingClientRect()
    const gutters = scroller.querySelector('.cm-gutters')?.getBoundingClientRect().width ?? 0
    post(`bench:box ${label} ${Math.round(width - gutters)} ${Math.round(height)}`)
  }
  post(`bench:ready ${label} ${state} ${area}${preview ? ` ${benchRect(preview)}` : ''}`)
  // Keys typed at a pace are timed until the screen is still: the page stays as it is (its caret
  // not blinking) until the driver says it is done with Escape.
  const released = watchTyped ? keyUp('Escape') : null
  while (seen < keys) await frame()
  content.removeEventListener('keydown', onKey, true)
  await released
  still.remove()
}
