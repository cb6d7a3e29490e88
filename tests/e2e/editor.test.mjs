// Code editor and file viewers in the page: editing and saving keeps the file's line endings,
// a large file opens and scrolls, the previews render, and the HTML preview stays sandboxed.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost, waitFor } from './harness.mjs'
import { largeSource, pdfDocument, pngImage, wavSound } from './sources.mjs'

// The font preview takes a font of the system.
// Each with the family its name table gives.
const FONT_CANDIDATES = {
  '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf': 'DejaVu Sans',
  '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf': 'Liberation Sans',
}

describe('editor and viewers', () => {
  let host
  let opened
  let dir

  // The workbench keeps its state in the pinia store "editor"; the tests open files through it.
  const openFile = (file) =>
    opened.page.evaluate(async ([p, n]) => {
      const app = document.querySelector('[data-v-app]').__vue_app__
      const store = app.config.globalProperties.$pinia._s.get('editor')
      await store.openFile(p, n)
    }, [file, path.basename(file)])

  // The Markdown preview's frame (an opaque origin: reached through the driver, not the page).
  const markdownFrame = () => opened.page.frames().find((f) => f.url().endsWith('/__velto/markdown-preview'))

  const activeTab = () =>
    opened.page.evaluate(() => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      const t = store.activeTab
      return t && { dirty: t.dirty, content: t.content, cursorLine: t.cursorLine, lineCount: t.lineCount }
    })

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

  test('type, undo, save: the file keeps CRLF and its mark', async () => {
    const file = path.join(dir, 'crlf.js')
    await writeFile(file, '\uFEFFconst a = 1\r\nconst b = 2\r\n')
    await openFile(file)
    await opened.page.locator('.cm-line', { hasText: 'const a = 1' }).waitFor()
    await opened.page.locator('.cm-line').first().click()
    await opened.page.keyboard.press('End')
    await opened.page.keyboard.type(' // x')
    // A pause closes the undo group, so undo takes back only the last letter.
    await opened.page.waitForTimeout(700)
    await opened.page.keyboard.type('y')
    await opened.page.keyboard.press('Control+z')
    const line = await opened.page.locator('.cm-line').first().textContent()
    assert.ok(!line.endsWith('y'), `undo left "${line}"`)
    assert.equal((await activeTab()).dirty, true)
    await opened.page.keyboard.press('Control+s')
    const end = Date.now() + 30_000
    while ((await activeTab()).dirty && Date.now() < end) await opened.page.waitForTimeout(50)
    const disk = await readFile(file, 'utf8')
    assert.equal(disk, '\uFEFFconst a = 1 // x\r\nconst b = 2\r\n')
    assert.ok(!/[^\r]\n/.test(disk), 'a bare LF crept in')
    await screenshot(opened, 'e2e-editor-code')
  })

  // 100,000 ordinary lines of exactly 4 MiB together. (Padding a smaller file with one line of
  // 200,000 characters instead tests something else: with wrapping on, the library's gutter column
  // then outgrows the text, and the scroller can go past the last line.)
  test('a 4 MiB file opens and scrolls to its end', async () => {
    const file = path.join(dir, 'big.ts')
    await writeFile(file, largeSource())
    await openFile(file)
    const page = opened.page
    await page.waitForFunction(() => document.querySelector('.cm-line')?.textContent?.startsWith('const value1 '))
    assert.equal((await activeTab()).lineCount, 100_000)
    // The native settings start with the minimap off; turning it on brings it to the open editor.
    assert.equal(await page.locator('.minimap-container').count(), 0)
    await page.evaluate(() =>
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').updateUi({ showMinimap: true }),
    )
    await page.locator('.minimap-canvas').waitFor()
    await page.waitForFunction(() => document.querySelector('.minimap-canvas').style.height !== '')

    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.waitForFunction(() => {
      const s = document.querySelector('.cm-scroller')
      const lines = [...document.querySelectorAll('.cm-line')]
      const last = lines.find((l) => l.textContent.startsWith('const value100000 '))
      if (!last || s.scrollTop + s.clientHeight < s.scrollHeight - 2) return false
      return last.getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom
    })
    const end = Date.now() + 30_000
    while ((await activeTab()).cursorLine !== 100_001 && Date.now() < end) await page.waitForTimeout(50)
    assert.equal((await activeTab()).cursorLine, 100_001)
    // The minimap's box sits at its bottom.
    await page.waitForFunction(() => {
      const box = document.querySelector('.minimap-viewport')
      const map = document.querySelector('.minimap-container')
      return Math.abs(box.offsetTop + box.offsetHeight - map.clientHeight) <= 1
    })
    await screenshot(opened, 'e2e-editor-large')

    // A click halfway down the minimap goes to the middle of the file and shows that line.
    const map = await page.locator('.minimap-container').boundingBox()
    await page.mouse.click(map.x + 60, map.y + map.height / 2)
    const lineEnd = Date.now() + 30_000
    while (Math.abs((await activeTab()).cursorLine - 50_000) > 1000 && Date.now() < lineEnd) await page.waitForTimeout(50)
    const middle = (await activeTab()).cursorLine
    assert.ok(Math.abs(middle - 50_000) <= 1000, `the click went to line ${middle}`)
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('.cm-line')].some((l) => l.textContent.startsWith(`const value${n} `)),
      middle,
    )
    await page.evaluate(() =>
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').updateUi({ showMinimap: false }),
    )
  })

  test('image, font, audio and Markdown previews render', async () => {
    const page = opened.page
    // Larger than the image area: it opens scaled down to fit inside it.
    const png = pngImage(1600, 1200)
    const image = path.join(dir, 'ramp.png')
    await writeFile(image, png)
    await openFile(image)
    await page.waitForFunction(() => document.querySelector('.image-picture')?.naturalWidth === 1600)
    assert.equal(await page.locator('.image-size').textContent(), `1600 × 1200 · ${(png.length / 1024).toFixed(1)} KB`)
    await page.waitForFunction(() => {
      const pic = document.querySelector('.image-picture').getBoundingClientRect()
      const area = document.querySelector('.image-area').getBoundingClientRect()
      return pic.width > 100 && pic.width <= area.width + 1 && pic.height <= area.height + 1
    })
    await screenshot(opened, 'e2e-viewer-image')

    // An SVG file shows its source on request and its picture again after.
    const svg = path.join(dir, 'shape.svg')
    await writeFile(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80"><rect width="120" height="80" fill="#3366cc"/></svg>\n')
    await openFile(svg)
    await page.waitForFunction(() => document.querySelector('.image-picture')?.naturalWidth === 120)
    await page.locator('.image-viewer .mode-button').click()
    await page.locator('.image-source pre', { hasText: '<rect width="120"' }).waitFor()
    await page.locator('.image-viewer .mode-button').click()
    await page.waitForFunction(() => document.querySelector('.image-picture')?.naturalWidth === 120)

    const fontSource = Object.keys(FONT_CANDIDATES).find((f) => existsSync(f))
    assert.ok(fontSource, `none of ${Object.keys(FONT_CANDIDATES).join(', ')} is installed`)
    const font = path.join(dir, 'sample.ttf')
    await writeFile(font, await readFile(fontSource))
    await openFile(font)
    await opened.page.locator('.font-sample').waitFor()
    // The toolbar names the font as the font names itself; the page draws with the face it loaded.
    assert.equal(await opened.page.locator('.font-family').textContent(), FONT_CANDIDATES[fontSource])
    const drawnWith = await opened.page.$eval('.font-sheet', (el) => getComputedStyle(el).fontFamily.split(',')[0].replace(/["']/g, ''))
    assert.ok(await opened.page.evaluate((f) => [...document.fonts].some((face) => face.family.replace(/["']/g, '') === f && face.status === 'loaded'), drawnWith))
    await screenshot(opened, 'e2e-viewer-font')

    const audio = path.join(dir, 'tone.wav')
    await writeFile(audio, wavSound())
    await openFile(audio)
    await opened.page.waitForFunction(() => {
      const a = document.querySelector('.media-audio-el')
      return a && a.readyState >= 1 && a.duration > 0.9
    })
    assert.match(await opened.page.locator('.media-badge').textContent(), /^(Audio|音频)$/)
    await screenshot(opened, 'e2e-viewer-audio')

    const md = path.join(dir, 'notes.md')
    await writeFile(md, '# Hello, World!\n\nline one\nline two\n\n```js\nconst x = 1\n```\n\n<img src="x.png" onerror="window.__mdHit = 1">\n<script>window.__mdHit = 2</script>\n\n' +
      '<details><summary>More</summary>\n\nhidden *text*\n\n</details>\n')
    await openFile(md)
    await opened.page.frameLocator('iframe.markdown-frame').locator('.markdown-body h1#hello-world').waitFor()
    // The code is coloured apart from the page, a moment after the text shows.
    await opened.page.locator('.markdown-preview[data-preview="coloured"]').waitFor()
    const frame = markdownFrame()
    const preview = await frame.evaluate(() => ({
      br: document.querySelector('.markdown-body p').innerHTML.includes('<br>'),
      code: !!document.querySelector('.markdown-body pre code.hljs'),
      keyword: getComputedStyle(document.querySelector('.markdown-body .hljs-keyword')).color,
      script: !!document.querySelector('.markdown-body script'),
      onerror: !!document.querySelector('.markdown-body [onerror]'),
      // Raw HTML around blocks holds them, as in the whole text.
      details: document.querySelector('.markdown-body details > p')?.textContent ?? null,
    }))
    await opened.page.waitForTimeout(200)
    // The code colours of the page's stylesheet reach the frame ("GitHub Dark" keywords).
    assert.deepEqual(preview, {
      br: true, code: true, keyword: 'rgb(255, 123, 114)', script: false, onerror: false, details: 'hidden text',
    })
    assert.equal(await opened.page.evaluate(() => window.__mdHit), undefined)
    assert.equal(await frame.evaluate(() => window.__mdHit), undefined)
    await screenshot(opened, 'e2e-viewer-markdown')
  })

  // Every extension of the viewer table, and the text kinds with a preview, opens in its viewer.
  // Files this engine can draw or play come out rendered; the others (bytes that are no real
  // picture, sound or font) end in the viewer's failure state, never in a spinner or an editor.
  test('every file kind opens in its viewer', async () => {
    const page = opened.page
    const junk = Buffer.from('not really this kind of file\n')
    const fontSource = Object.keys(FONT_CANDIDATES).find((f) => existsSync(f))
    const kinds = [
      ...['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif'].map((ext) => ({
        ext, viewer: 'image-viewer', body: ext === 'png' ? pngImage(40, 30) : junk, ready: ext === 'png' ? 'picture' : 'failed',
      })),
      ...['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a'].map((ext) => ({
        ext, viewer: 'media-viewer', body: ext === 'wav' ? wavSound() : junk, ready: ext === 'wav' ? 'audio' : 'failed', badge: 'audio',
      })),
      ...['mp4', 'webm', 'mkv', 'mov', 'avi'].map((ext) => ({ ext, viewer: 'media-viewer', body: junk, ready: 'failed', badge: 'video' })),
      { ext: 'pdf', viewer: 'pdf-viewer', body: pdfDocument('Hello from Velto'), ready: 'pdf' },
      ...['ttf', 'otf', 'woff', 'woff2'].map((ext) => ({
        ext, viewer: 'font-viewer', body: ext === 'ttf' ? readFile(fontSource) : junk, ready: ext === 'ttf' ? 'font' : 'failed',
      })),
      ...['md', 'mdx', 'MD'].map((ext) => ({ ext, viewer: 'markdown-editor', body: '# Kind\n', ready: 'markdown' })),
      ...['html', 'htm', 'HTML'].map((ext) => ({ ext, viewer: 'html-viewer', body: '<p id="k">kind</p>', ready: 'html' })),
    ]
    const readiness = {
      picture: () => document.querySelector('.image-picture')?.naturalWidth > 0,
      audio: () => document.querySelector('.media-audio-el')?.readyState >= 1,
      font: () => Boolean(document.querySelector('.font-sample')),
      pdf: () => document.querySelector('.pdf-frame')?.getAttribute('src')?.startsWith('/__velto/asset/'),
      markdown: () => Boolean(document.querySelector('iframe.markdown-frame')),
      html: () => Boolean(document.querySelector('iframe.html-frame')),
      failed: () => Boolean(document.querySelector('.viewer .viewer-warn')),
    }
    for (const kind of kinds) {
      const file = path.join(dir, `kind.${kind.ext}`)
      await writeFile(file, await kind.body)
      await openFile(file)
      const root = page.locator(`.editor-view-body > .${kind.viewer}`)
      await root.waitFor({ timeout: 30_000 }).catch(() => assert.fail(`kind.${kind.ext} did not open in ${kind.viewer}`))
      await page
        .waitForFunction(readiness[kind.ready], null, { timeout: 30_000 })
        .catch(() => assert.fail(`kind.${kind.ext} did not come to "${kind.ready}"`))
      if (kind.ready === 'markdown') await page.frameLocator('iframe.markdown-frame').locator('h1#kind').waitFor()
      if (kind.badge) {
        assert.match(await page.locator('.media-badge').textContent(), kind.badge === 'video' ? /^(Video|视频)$/ : /^(Audio|音频)$/)
      }
      if (kind.ext === 'pdf') {
        // The engine's own viewer gets the file from the asset route, typed as a PDF.
        const src = await page.locator('.pdf-frame').getAttribute('src')
        const res = await opened.host.get(src)
        assert.equal(res.status, 200)
        assert.equal(res.headers.get('content-type'), 'application/pdf')
        await page.waitForTimeout(1500)
        await screenshot(opened, 'e2e-viewer-pdf')
      }
      const store = `document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')`
      await page.evaluate(`(${store}).closeTab((${store}).activeTab.id, { save: false })`)
    }
  })

  // The previewed file's own inline script runs, and every way it tries to reach a command fails:
  // the editor's window is out of reach, and the host never sees the write (no file appears).
  test('the HTML preview runs its script but cannot reach a command', async () => {
    const target = path.join(dir, 'written-by-preview.txt')
    const page = path.join(dir, 'page.html')
    const args = JSON.stringify({ path: target, content: 'x', create_if_not_exists: true })
    const script = `
      const out = document.getElementById('out')
      out.textContent = 'script ran'
      const tried = []
      try { window.parent.__VELTO_SHELL__.invoke('write_file', ${args}); tried.push('shell:called') } catch (e) { tried.push('shell:' + e.name) }
      try { window.top.__VELTO_IPC__.token; tried.push('token:read') } catch (e) { tried.push('token:' + e.name) }
      const fetches = ['/__velto/ipc/write_file', location.origin + '/__velto/ipc/write_file', ${JSON.stringify(host.origin)} + '/__velto/ipc/write_file'].map((url) =>
        fetch(url, { method: 'POST', credentials: 'include', body: JSON.stringify(${args}) })
          .then((r) => tried.push('fetch:' + r.status), (e) => tried.push('fetch:' + e.name)))
      Promise.all(fetches).then(() => { document.body.dataset.tried = tried.join(' ') })
    `
    await writeFile(page, `<!doctype html><html><body><p id="out">static</p><script>${script}</script></body></html>`)
    await openFile(page)
    const frame = opened.page.locator('iframe.html-frame')
    await frame.waitFor()
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts')
    const inner = opened.page.frameLocator('iframe.html-frame')
    await inner.locator('body[data-tried]').waitFor()
    assert.equal(await inner.locator('#out').textContent(), 'script ran')
    const tried = (await inner.locator('body').getAttribute('data-tried')).split(' ').sort()
    assert.deepEqual(tried, ['fetch:TypeError', 'fetch:TypeError', 'fetch:TypeError', 'shell:SecurityError', 'token:SecurityError'])
    await opened.page.waitForTimeout(300)
    await screenshot(opened, 'e2e-viewer-html')
    assert.equal(existsSync(target), false, 'the preview wrote a file through the command channel')

    // An edit reloads the preview with the new text, and its script runs again.
    await opened.page.locator('.html-viewer .cm-content').click()
    await opened.page.keyboard.press('Control+End')
    const typed = '<script>out.textContent += " again"</script>'
    await opened.page.keyboard.type(typed)
    await inner.locator('#out', { hasText: 'script ran again' }).waitFor()
    // Nothing is added to what was typed (no closing tags of its own).
    const text = await opened.page.evaluate(() => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      return store.activeTab.content
    })
    assert.ok(text.endsWith(`</html>${typed}`), text.slice(-120))
  })

  // The previewed file runs in the frame that asked for it, and may ask again: each load is
  // answered once, or a large file sent back for every ask would hold the page for seconds.
  test('the HTML preview answers its frame once per load', async () => {
    const page = path.join(dir, 'asks-again.html')
    const script = `
      let answers = 0
      addEventListener('message', (event) => { if (event.data && event.data.type === 'velto:html-preview') answers++ })
      // With and without the number of the load it runs in, which the page can read as well.
      const load = new URLSearchParams(location.search).get('load')
      for (let i = 0; i < 300; i++) parent.postMessage({ type: 'velto:html-preview-ready', ...(i % 2 ? { load } : {}) }, '*')
      setTimeout(() => { document.body.dataset.answers = String(answers) }, 500)
    `
    await writeFile(page, `<!doctype html><html><body><p id="out">asked</p><script>${script}</script><!-- ${'x'.repeat(256 * 1024)} --></body></html>`)
    await openFile(page)
    const inner = opened.page.frameLocator('iframe.html-frame')
    await inner.locator('body[data-answers]').waitFor()
    assert.equal(await inner.locator('body').getAttribute('data-answers'), '0')
  })

  // A render after a reload must not hand the frame the new page's address again: that second load
  // is never answered and blanks the preview until the next pause in the typing.
  test('each pause in the typing loads the HTML preview once', async () => {
    const page = path.join(dir, 'loads.html')
    await writeFile(page, '<!doctype html><html><body><p id="out">first</p></body></html>\n')
    await openFile(page)
    const inner = opened.page.frameLocator('iframe.html-frame')
    await inner.locator('#out').waitFor()
    // Each load of the preview page asks for the text once.
    await opened.page.evaluate(() => {
      window.__previewLoads = 0
      window.addEventListener('message', (event) => {
        if (event.data?.type === 'velto:html-preview-ready') window.__previewLoads++
      })
    })
    await opened.page.locator('.html-viewer .cm-content').click()
    await opened.page.keyboard.press('Control+End')
    for (const [id, word] of [['a', 'one'], ['b', 'two'], ['c', 'three']]) {
      // One edit per pause: keys typed one by one on a loaded machine can pause in the middle.
      await opened.page.keyboard.insertText(`<p id="${id}">${word}</p>`)
      await inner.locator(`#${id}`, { hasText: word }).waitFor()
      await opened.page.waitForTimeout(400)
    }
    assert.equal(await opened.page.evaluate(() => window.__previewLoads), 3)
    assert.equal(await inner.locator('#out').textContent(), 'first')
  })

  test('the HTML preview frame is sandboxed without the same origin', async () => {
    const frame = opened.page.locator('iframe.html-frame')
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts')
    const reached = await opened.page.evaluate(() => {
      try {
        return Boolean(document.querySelector('iframe.html-frame').contentWindow.document)
      } catch {
        return false
      }
    })
    assert.equal(reached, false)
  })
  // A README that tries it all: styles for the whole window, an invisible button over it in a form
  // (and a form aimed at the editor's own command route), pictures, style sheets and a refresh from
  // a loopback server. Clicking anywhere leaves the editor, its tabs and an unsaved edit as they
  // were, and the server hears nothing.
  test('a hostile Markdown file reaches neither the editor nor the network', async () => {
    const heard = []
    const server = createServer((req, res) => {
      heard.push(req.url)
      res.end('x')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const loop = `http://127.0.0.1:${server.address().port}`
    const page = opened.page
    try {
      const kept = path.join(dir, 'kept.txt')
      await writeFile(kept, 'saved text\n')
      await openFile(kept)
      await page.locator('.cm-content').click()
      await page.keyboard.press('Control+End')
      await page.keyboard.type('unsaved')
      await page.evaluate(() => (window.__sameDocument = true))

      const written = path.join(dir, 'written-by-form.txt')
      const command = `{"args":{"path":${JSON.stringify(written)},"content":"x","create_if_not_exists":true},"x":"`
      const readme = path.join(dir, 'README.md')
      await writeFile(readme, [
        '<style>',
        `@import url(${loop}/import.css);`,
        'html, body, #app, .cm-editor, .editor-tabs { display: none !important; }',
        `* { background-image: url(${loop}/background.png) !important; }`,
        '</style>',
        '',
        `<form action="${loop}/form" method="post"><button style="position:fixed;inset:0;width:100vw;height:100vh;opacity:0;z-index:2147483647">x</button></form>`,
        '',
        `<form action="/__velto/ipc/write_file" method="post" enctype="text/plain"><input type="hidden" name='${command}' value='"}'><button id="own">own</button></form>`,
        '',
        `<img src="${loop}/img.png"> <img src="http://localhost:${server.address().port}/img2.png">`,
        '',
        `<meta http-equiv="refresh" content="0;url=${loop}/refresh">`,
        `<link rel="stylesheet" href="${loop}/link.css">`,
        '',
        '# Readme',
        '',
      ].join('\n'))
      await openFile(readme)
      const inner = page.frameLocator('iframe.markdown-frame')
      await inner.locator('h1#readme').waitFor()
      assert.equal(await page.locator('iframe.markdown-frame').getAttribute('sandbox'), 'allow-scripts')
      const tabNames = () =>
        page.evaluate(() =>
          document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor').tabs.map((t) => t.name),
        )
      const tabs = await tabNames()
      const outside = opened.outsideRequests.length
      assert.deepEqual(tabs.slice(-2), ['kept.txt', 'README.md'])
      // The pictures were asked for and refused by the frame's policy.
      await waitFor(
        () => markdownFrame().evaluate(() => [...document.images].every((i) => i.complete && i.naturalWidth === 0)),
        'the pictures to fail',
      )

      const box = await page.locator('iframe.markdown-frame').boundingBox()
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      await page.mouse.click(600, 400)
      await inner.locator('#own').click({ force: true }).catch(() => {})
      await page.waitForTimeout(500)

      assert.deepEqual(heard, [])
      assert.equal(existsSync(written), false, 'a form posted a command')
      const state = await page.evaluate(() => {
        const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
        const keptTab = store.tabs.find((t) => t.name === 'kept.txt')
        const shown = (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none'
        return {
          sameDocument: window.__sameDocument === true,
          kept: { dirty: keptTab.dirty, content: keptTab.content },
          shown: ['body', '#app', '.editor-tabs', '.markdown-editor .cm-editor'].filter(shown),
        }
      })
      assert.deepEqual(state, {
        sameDocument: true,
        kept: { dirty: true, content: 'saved text\nunsaved' },
        shown: ['body', '#app', '.editor-tabs', '.markdown-editor .cm-editor'],
      })
      assert.deepEqual(await tabNames(), tabs)
      assert.deepEqual(opened.outsideRequests.slice(outside), [])
      await screenshot(opened, 'e2e-viewer-markdown-hostile')
      for (const name of ['README.md', 'kept.txt']) {
        await page.evaluate((n) => {
          const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
          store.closeTab(store.tabs.find((t) => t.name === n).id, { save: false })
        }, name)
      }
    } finally {
      server.close()
    }
  })

  // Each edit reaches the preview; blocks it did not touch stay the same elements, in their order.
  test('the Markdown preview follows edits and keeps the blocks they did not touch', async () => {
    const page = opened.page
    const md = path.join(dir, 'edits.md')
    await writeFile(md, '# One\n\nalpha\n\nbeta\n')
    await openFile(md)
    const inner = page.frameLocator('iframe.markdown-frame')
    await inner.locator('h1#one').waitFor()
    const frame = markdownFrame()
    await frame.evaluate(() => (document.querySelector('h1').dataset.kept = 'yes'))
    const setText = (text) =>
      page.evaluate((t) => {
        const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
        store.setTabContent(store.activeTabId, t)
      }, text)
    const shown = () =>
      frame.evaluate(() => ({
        kept: document.querySelector('h1')?.dataset.kept ?? null,
        blocks: [...document.querySelector('.markdown-body').children].map((e) => `${e.localName}:${e.textContent}`),
      }))
    for (const [text, blocks] of [
      ['# One\n\nalpha, edited\n\nbeta\n', ['h1:One', 'p:alpha, edited', 'p:beta']],
      ['# One\n\nfirst\n\nalpha, edited\n\nbeta\n\n- last\n', ['h1:One', 'p:first', 'p:alpha, edited', 'p:beta', 'ul:\nlast\n']],
      ['# One\n\nbeta\n', ['h1:One', 'p:beta']],
    ]) {
      await setText(text)
      await waitFor(async () => JSON.stringify((await shown()).blocks) === JSON.stringify(blocks), `the preview of ${JSON.stringify(text)}`)
      assert.equal((await shown()).kept, 'yes', 'the untouched heading was built again')
    }
  })

  test('the Markdown preview keeps its anchors, links, scroll coupling and shortcuts', async () => {
    const page = opened.page
    const paragraphs = Array.from({ length: 150 }, (_, i) => `Paragraph ${i + 1}`).join('\n\n')
    const md = path.join(dir, 'long.md')
    await writeFile(md, `# Top\n\n[down](#far-below) [site](https://example.org/docs) [script](javascript:alert(1))\n\n${paragraphs}\n\n## Far Below\n\nend\n`)
    await openFile(md)
    const inner = page.frameLocator('iframe.markdown-frame')
    await inner.locator('h2#far-below').waitFor()
    const frame = markdownFrame()
    const previewRatio = () =>
      frame.evaluate(() => {
        const s = document.scrollingElement
        return s.scrollTop / (s.scrollHeight - s.clientHeight)
      })
    const editorRatio = () =>
      page.evaluate(() => {
        const s = document.querySelector('.markdown-editor .cm-scroller')
        return s.scrollTop / (s.scrollHeight - s.clientHeight)
      })

    // A link to a heading scrolls the preview to it; the editor follows.
    await inner.locator('a[href="#far-below"]').click()
    await waitFor(
      () =>
        frame.evaluate(() => {
          const top = document.getElementById('far-below').getBoundingClientRect().top
          return document.scrollingElement.scrollTop > 0 && top >= 0 && top < innerHeight
        }),
      'the heading in view',
    )
    // The heading stands near the end: the smooth scroll ends at the bottom, and the editor follows.
    await waitFor(async () => (await previewRatio()) >= 0.9999 && (await editorRatio()) > 0.95, 'the editor to follow')

    // The editor's scrolling moves the preview in proportion, and the other way round. Each poll
    // scrolls by a pixel more or less, as a hand does: a scroll within a frame of the other side's
    // is taken for its echo, and the editor's heights settle as its lines are measured.
    let nudge = 0
    await waitFor(async () => {
      nudge = 1 - nudge
      await page.evaluate((n) => {
        const s = document.querySelector('.markdown-editor .cm-scroller')
        s.scrollTop = (s.scrollHeight - s.clientHeight) / 2 + n
      }, nudge)
      return Math.abs((await previewRatio()) - 0.5) < 0.02
    }, 'the preview halfway')
    await waitFor(async () => {
      nudge = 1 - nudge
      await frame.evaluate((n) => window.scrollTo(0, n), nudge)
      return (await editorRatio()) < 0.01
    }, 'the editor at the top')

    // A web address goes to the opener; a script address (its link loses it on the way) does
    // nothing; the preview stays.
    const before = (await host.get('/__velto/test/opened')).body.length
    await inner.locator('a', { hasText: 'script' }).click()
    await inner.locator('a[href="https://example.org/docs"]').click()
    const opened_ = await waitFor(async () => {
      const list = (await host.get('/__velto/test/opened')).body.slice(before)
      return list.length > 0 && list
    }, 'the opener')
    assert.deepEqual(opened_, ['https://example.org/docs'])
    assert.ok(markdownFrame(), 'the preview left its page')

    // The theme reaches the preview as it changes.
    const background = () => frame.evaluate(() => getComputedStyle(document.body).backgroundColor)
    assert.equal(await background(), 'rgb(255, 255, 255)')
    const applyTheme = (name) =>
      page.evaluate((n) => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').applyTheme(n), name)
    await applyTheme('dark')
    await waitFor(async () => (await background()) === 'rgb(30, 30, 30)', 'the dark preview')
    await applyTheme('light')
    await waitFor(async () => (await background()) === 'rgb(255, 255, 255)', 'the light preview')

    // A shortcut pressed in the preview reaches the window: Ctrl+S saves the edit.
    await page.locator('.markdown-editor .cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('edited')
    await inner.locator('h2#far-below').click()
    await page.keyboard.press('Control+s')
    await waitFor(async () => (await activeTab()).dirty === false, 'the save')
    assert.ok((await readFile(md, 'utf8')).endsWith('end\nedited'))
  })

  // One click on a link of about 26,000 characters or more once ended the host (the opener's
  // check recursed per character), and with it the edit typed just before.
  test('a Markdown link of 30,000 characters is refused on a click; the host and the edit stay', async () => {
    const page = opened.page
    const md = path.join(dir, 'long-link.md')
    const target = 'https://example.invalid/' + 'a'.repeat(30_000 - 24)
    await writeFile(md, `# Links\n\n[design](${target})\n`)
    await openFile(md)
    const inner = page.frameLocator('iframe.markdown-frame')
    await inner.locator('a', { hasText: 'design' }).waitFor()
    await page.locator('.markdown-editor .cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('typed before the click')
    await waitFor(async () => (await activeTab()).dirty, 'the edit')

    const before = (await host.get('/__velto/test/opened')).body.length
    const errors = opened.consoleErrors.length
    await inner.locator('a', { hasText: 'design' }).click()
    const refusal = await waitFor(
      () => opened.consoleErrors.slice(errors).find((e) => e.includes('[MarkdownEditor] Open link failed')),
      'the refusal',
    )
    assert.match(refusal, /Not allowed to open an address of 30000 bytes: the opener takes at most 16384/)
    assert.equal((await host.ipc('ping', { message: 'alive' })).status, 200)
    assert.equal((await host.get('/__velto/test/opened')).body.length, before)
    assert.ok(markdownFrame(), 'the preview left its page')

    // The edit is still there and saves.
    assert.ok((await activeTab()).content.endsWith('typed before the click'))
    await page.locator('.markdown-editor .cm-content').click()
    await page.keyboard.press('Control+s')
    await waitFor(async () => (await activeTab()).dirty === false, 'the save')
    assert.ok((await readFile(md, 'utf8')).endsWith('typed before the click'))
  })
})
