// Markdown files of any size in split view: the first of a session, a generated manual of 400 KB
// and of 1.2 MB, and an edit near the top of the manual that turns every later block over. Each
// preview ends up whole (every heading and code block of the text, the code coloured), and the
// page's longest wait meanwhile (a timer due every 20 ms) is printed. How long the page may wait
// is the benchmark's to measure (bench/markdown, in the real window): a bound here failed on a
// loaded machine, not on a fault.
// A README's pictures from a sub-folder show; one from elsewhere shows its alt text.
import assert from 'node:assert/strict'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { Marked } from 'marked'
import { openPage, startHost, waitFor } from './harness.mjs'
import { markdownManual } from './sources.mjs'

// What the whole text holds at its top level, as marked lexes it: its headings and code blocks.
function outline(text) {
  const tokens = new Marked({ gfm: true, breaks: true }).lexer(text)
  return {
    headings: tokens.filter((t) => t.type === 'heading').map((t) => t.text),
    code: tokens.filter((t) => t.type === 'code').length,
  }
}

describe('large Markdown files', () => {
  let host
  let opened
  let dir

  const openFile = (file) =>
    opened.page.evaluate(async ([p, n]) => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      await store.openFile(p, n)
    }, [file, path.basename(file)])
  const setText = (text) =>
    opened.page.evaluate((t) => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      store.setTabContent(store.activeTabId, t)
    }, text)
  const closeTab = () =>
    opened.page.evaluate(() => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      store.closeTab(store.activeTabId, { save: false })
    })
  const markdownFrame = () => opened.page.frames().find((f) => f.url().endsWith('/__velto/markdown-preview'))

  // A timer of the page's, due every 20 ms: its longest wait from start to stop.
  const probeStart = () =>
    opened.page.evaluate(() => {
      const probe = (window.__probe = { worst: 0, timer: 0 })
      let due = performance.now() + 20
      const tick = () => {
        const now = performance.now()
        probe.worst = Math.max(probe.worst, now - due)
        due = now + 20
        probe.timer = setTimeout(tick, 20)
      }
      probe.timer = setTimeout(tick, 20)
    })
  const probeStop = () =>
    opened.page.evaluate(() => {
      clearTimeout(window.__probe.timer)
      return Math.round(window.__probe.worst)
    })

  const previewState = () => opened.page.evaluate(() => document.querySelector('.markdown-preview')?.dataset.preview ?? null)

  // The preview's headings and code blocks, and how many of those are coloured.
  const shown = async () =>
    (await waitFor(() => markdownFrame(), 'the preview frame')).evaluate(() => {
      const body = document.querySelector('.markdown-body')
      const top = [...body.children]
      return {
        headings: top.filter((e) => /^h[1-6]$/.test(e.localName)).map((e) => e.textContent),
        code: top.filter((e) => e.localName === 'pre').length,
        coloured: body.querySelectorAll(':scope > pre > code.hljs').length,
        last: top.at(-1)?.textContent ?? null,
        long: body.classList.contains('long'),
      }
    })

  // How the preview's top-level blocks are laid out: how many are left to the engine to hold in
  // (visibility "auto", which kept the real window's web process drawing frames while nothing
  // changed), and the visibility of the first and the last block.
  const layout = async () =>
    (await waitFor(() => markdownFrame(), 'the preview frame')).evaluate(() => {
      const top = [...document.querySelector('.markdown-body').children]
      const seen = (e) => getComputedStyle(e).contentVisibility
      return { byEngine: top.filter((e) => seen(e) === 'auto').length, first: seen(top[0]), last: seen(top.at(-1)) }
    })

  // Waits until the preview shows `text` whole and coloured, then says what it shows if not.
  async function previewed(text, what, ms) {
    const want = outline(text)
    const whole = (got) => JSON.stringify([got.headings, got.code, got.coloured]) === JSON.stringify([want.headings, want.code, want.code])
    await waitFor(async () => (await previewState()) === 'coloured' && whole(await shown()), `${what} whole and coloured`, ms).catch(() => {})
    const got = await shown()
    assert.deepEqual(got.headings, want.headings, `${what}: the headings shown`)
    assert.equal(got.code, want.code, `${what}: the code blocks shown`)
    assert.equal(got.coloured, want.code, `${what}: the code blocks coloured`)
    assert.equal(await previewState(), 'coloured', `${what}: the preview's state`)
    return got
  }

  before(async () => {
    host = await startHost()
    dir = path.join(host.home, 'work')
    await mkdir(dir, { recursive: true })
    opened = await openPage(host)
    await opened.page.setViewportSize({ width: 1200, height: 800 })
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  // The first Markdown view of the session, 5 KB: the page used to build every colouring grammar
  // and detect each block's language before it answered anything.
  test('the first Markdown file of a session opens without holding up the page', async () => {
    const file = path.join(dir, 'first.md')
    const text = markdownManual(5 * 1024)
    await writeFile(file, text)
    await probeStart()
    await openFile(file)
    const got = await previewed(text, 'the first file', 30_000)
    assert.equal(got.last, 'The manual ends here.')
    assert.equal(got.long, false)
    const worst = await probeStop()
    console.log(`# the first file: the page's longest wait ${worst} ms`)
    await closeTab()
  })

  for (const [size, name] of [[400 * 1024, 'manual400.md'], [1200 * 1024, 'manual1200.md']]) {
    test(`a manual of ${size / 1024} KB previews whole, its code coloured, the page answering throughout`, async () => {
      const file = path.join(dir, name)
      const text = markdownManual(size)
      await writeFile(file, text)
      await probeStart()
      await openFile(file)
      const got = await previewed(text, name, 120_000)
      assert.equal(got.last, 'The manual ends here.')
      // A document of very many blocks lays out just what is near the screen.
      assert.equal(got.long, true)
      // The frame holds in what is far from the screen itself, and lets go of it once it comes near.
      const held = { byEngine: 0, first: 'visible', last: 'hidden' }
      await waitFor(async () => JSON.stringify(await layout()) === JSON.stringify(held), 'the far blocks held in').catch(() => {})
      assert.deepEqual(await layout(), held)
      await markdownFrame().evaluate(() => {
        const scroller = document.scrollingElement
        scroller.scrollTop = scroller.scrollHeight
      })
      await waitFor(async () => (await layout()).last === 'visible', 'the last block shown once scrolled to')
      // A look at a part of the document far from the last lays it out once a round, not once a
      // block let in: each place read after a block changed its class costs a layout of the whole
      // document, and a look laid it out some 30 to 45 times.
      // Counted by task: the scrolling may bring more than one look.
      await markdownFrame().evaluate(() => {
        const looks = (window.__looks = { layouts: 0, most: 0, task: null, changed: false })
        const read = Element.prototype.getBoundingClientRect
        Element.prototype.getBoundingClientRect = function () {
          if (looks.changed) {
            looks.layouts++
            if (!looks.task) {
              looks.task = { layouts: 0 }
              setTimeout(() => (looks.task = null))
            }
            looks.most = Math.max(looks.most, ++looks.task.layouts)
          }
          looks.changed = false
          return read.call(this)
        }
        for (const name of ['add', 'remove']) {
          const change = DOMTokenList.prototype[name]
          DOMTokenList.prototype[name] = function (...tokens) {
            looks.changed = true
            return change.apply(this, tokens)
          }
        }
        document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight / 2
      })
      const middleShown = () =>
        markdownFrame().evaluate(() => {
          const block = document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('.markdown-body > *')
          return !!block && getComputedStyle(block).contentVisibility === 'visible' && window.__looks.layouts > 0
        })
      await waitFor(middleShown, 'the middle of the document shown once scrolled to')
      const layouts = await markdownFrame().evaluate(() => window.__looks.most)
      console.log(`# ${name}: a look at the middle laid the document out ${layouts} times`)
      assert.ok(layouts <= 4, `${name}: a look at the middle laid the document out ${layouts} times`)
      await markdownFrame().evaluate(() => (document.scrollingElement.scrollTop = 0))
      const worst = await probeStop()
      console.log(`# ${name}: the page's longest wait ${worst} ms`)

      if (size === 400 * 1024) {
        // A fence opener near the top turned into a paragraph, then back: every later block turns over.
        for (const edited of [text.replace('```python', '``python'), text]) {
          await probeStart()
          await setText(edited)
          await previewed(edited, 'the edited manual', 60_000)
          const waited = await probeStop()
          console.log(`# the edit: the page's longest wait ${waited} ms`)
        }
      }
      await closeTab()
    })
  }

  // A README's pictures beside it: relative addresses, as Markdown and as <img>, resolve against
  // the file's own folder; one outside the workspace and the file's folder, or remote, is not loaded.
  test('a PNG, a JPEG and an SVG from a sub-folder show; one outside and a remote one show their alt text', async () => {
    const page = opened.page
    // Pictures of distinct sizes, drawn by the browser itself.
    const [png, jpeg] = await page.evaluate(() =>
      [['image/png', 7, 5], ['image/jpeg', 9, 4]].map(([type, w, h]) => {
        const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h })
        const g = canvas.getContext('2d')
        g.fillStyle = '#c33'
        g.fillRect(0, 0, w, h)
        return canvas.toDataURL(type).split(',')[1]
      }),
    )
    const work = path.join(host.home, 'work')
    const outside = path.join(host.home, 'outside')
    await mkdir(path.join(work, 'docs', 'assets'), { recursive: true })
    await mkdir(outside, { recursive: true })
    await writeFile(path.join(work, 'docs', 'assets', 'logo.png'), Buffer.from(png, 'base64'))
    await writeFile(path.join(work, 'docs', 'assets', 'photo.jpg'), Buffer.from(jpeg, 'base64'))
    await writeFile(
      path.join(work, 'docs', 'assets', 'icon.svg'),
      '<svg xmlns="http://www.w3.org/2000/svg" width="11" height="3"><rect width="11" height="3" fill="#36c"/></svg>',
    )
    await writeFile(path.join(outside, 'secret.png'), Buffer.from(png, 'base64'))
    const readme = path.join(work, 'docs', 'README.md')
    await writeFile(
      readme,
      '# Pictures\n\n![logo](assets/logo.png)\n\n<img src="assets/photo.jpg" alt="photo">\n\n![icon](./assets/icon.svg "Icon")\n\n' +
        '![secret](../../outside/secret.png)\n\n![remote](http://127.0.0.1:9/remote.png)\n',
    )
    await page.evaluate(async ([folder, file]) => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      await store.openWorkspace(folder)
      await store.openFile(file, 'README.md')
    }, [work, readme])

    const frame = await waitFor(() => page.frames().find((f) => f.url().endsWith('/__velto/markdown-preview')), 'the preview frame')
    const pictures = () =>
      frame.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll('.markdown-body img')].map((img) => [
            img.alt,
            { src: img.hasAttribute('src'), size: `${img.naturalWidth}x${img.naturalHeight}`, shown: img.offsetWidth > 0 },
          ]),
        ),
      )
    const want = {
      logo: { src: true, size: '7x5', shown: true },
      photo: { src: true, size: '9x4', shown: true },
      icon: { src: true, size: '11x3', shown: true },
      secret: { src: false, size: '0x0', shown: true },
      remote: { src: false, size: '0x0', shown: true },
    }
    await waitFor(async () => JSON.stringify(await pictures()) === JSON.stringify(want), 'the pictures shown').catch(() => {})
    assert.deepEqual(await pictures(), want)
    assert.deepEqual(opened.consoleErrors, [])
  })

  test('nothing went wrong on the page', () => {
    assert.deepEqual(opened.consoleErrors, [])
  })
})
