// The page under the test host: policy, fallbacks, the plugin ACL, images, links and dialogs.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, sourceDir, startHost, waitFor } from './harness.mjs'
import { pngImage } from './sources.mjs'

const configuredPolicy = readFileSync(path.join(sourceDir, 'config/content-security-policy.txt'), 'utf8').trim()

function directives(policy) {
  const map = new Map()
  for (const part of policy.split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/)
    if (name) map.set(name, sources)
  }
  return map
}

// The hash sources the shell adds for its own injected scripts, computed from their source.
function shellScriptHashes() {
  const dir = path.join(sourceDir, 'src/shell/scripts')
  let files = []
  try {
    files = readdirSync(dir).filter((f) => f.endsWith('.js'))
  } catch {
    return []
  }
  return files.map((f) => `'sha256-${createHash('sha256').update(readFileSync(path.join(dir, f))).digest('base64')}'`)
}

describe('page under the test host', () => {
  let host
  let page

  before(async () => {
    host = await startHost()
    page = await openPage(host)
  })
  after(async () => {
    await page?.close()
    await host?.stop()
  })

  test('loads with no console error, no policy violation and no request off the machine', async () => {
    await screenshot(page, 'e2e-shell-loaded')
    assert.deepEqual(page.consoleErrors, [])
    assert.deepEqual(page.cspViolations, [])
    assert.deepEqual(page.outsideRequests, [])
    assert.equal(await page.page.title(), 'Velto')
    assert.ok(await page.page.evaluate(() => document.getElementById('app').childElementCount > 0), 'the root component rendered')
  })

  test('HTML responses carry the policy header with the shell hash sources; scripts do not', async () => {
    const index = await host.get('/')
    assert.equal(index.status, 200)
    const header = index.headers.get('content-security-policy')
    assert.ok(header, 'policy header present')
    const got = directives(header)
    const configured = directives(configuredPolicy)
    assert.deepEqual([...got.keys()], [...configured.keys()])
    for (const [name, sources] of configured) {
      if (name === 'script-src') continue
      assert.deepEqual(got.get(name), sources, name)
    }
    const hashes = shellScriptHashes()
    assert.deepEqual(got.get('script-src'), [...configured.get('script-src'), ...hashes])
    for (const source of got.get('script-src').filter((s) => s.startsWith("'sha256-")))
      assert.match(source, /^'sha256-[A-Za-z0-9+/]{43}='$/)

    const script = index.body.match(/src="(\/assets\/index-[^"]+\.js)"/)[1]
    const js = await host.get(script)
    assert.equal(js.status, 200)
    assert.equal(js.headers.get('content-security-policy'), null)
    assert.match(js.headers.get('content-type'), /javascript/)
    const slashed = await host.get(`${script}/`)
    assert.equal(slashed.body, js.body, 'a trailing slash still yields the script')
  })

  test('a path that names no file yields the index page', async () => {
    const index = await host.get('/')
    for (const route of ['/nothing/here', '/nothing/here/', '/index']) {
      const r = await host.get(route)
      assert.equal(r.status, 200, route)
      assert.equal(r.body, index.body, route)
      assert.ok(r.headers.get('content-security-policy'), route)
    }
    const other = await openPage(host, { browser: { context: page.page.context() } })
    try {
      await other.page.goto(`${host.origin}/nothing/here`)
      await other.page.waitForSelector('html[data-velto-mounted="1"]', { state: 'attached' })
      assert.deepEqual(other.consoleErrors, [])
    } finally {
      await other.page.close()
    }
  })

  test('plugin commands outside the grant are refused; granted ones run', async () => {
    const refused = await page.invoke('plugin:window|maximize')
    assert.deepEqual(refused, { ok: false, error: 'Command plugin:window|maximize not allowed by ACL' })
    const execute = await page.invoke('plugin:shell|execute', { program: 'sh', args: ['-c', 'true'] })
    assert.equal(execute.ok, false)

    const before = (await host.get('/__velto/test/window-ops')).body.length
    assert.deepEqual(await page.invoke('plugin:window|minimize'), { ok: true, value: null })
    const ops = (await host.get('/__velto/test/window-ops')).body
    assert.deepEqual(ops.slice(before), ['minimize'])
    assert.deepEqual(
      await page.page.evaluate(() => window.__VELTO_SHELL__.getCurrentWindow().isMaximized()),
      false,
    )
  })

  test('a data-URL image shows; an image from the internet is blocked before any request', async () => {
    const pixel =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
    const remote = 'http://192.0.2.1/x.png'
    const result = await page.page.evaluate(
      ([ok, blocked]) => {
        const load = (src) =>
          new Promise((resolve) => {
            const img = new Image()
            img.onload = () => resolve({ loaded: true, width: img.naturalWidth })
            img.onerror = () => resolve({ loaded: false, width: img.naturalWidth })
            img.src = src
            document.body.append(img)
          })
        return Promise.all([load(ok), load(blocked)])
      },
      [pixel, remote],
    )
    assert.deepEqual(result, [
      { loaded: true, width: 1 },
      { loaded: false, width: 0 },
    ])
    await waitFor(() => page.cspViolations.length > 0, 'the policy violation')
    // The meta element and the header each enforce the policy, so each may report it.
    await waitFor(() => page.outsideRequests.length === 0, `the blocked request to be reported: ${page.outsideRequests}`)
    assert.deepEqual([...new Set(page.cspViolations.map((v) => `${v.directive} ${v.blockedURI}`))], [`img-src ${remote}`])
    assert.deepEqual(page.outsideRequests, [])
  })

  test('links with target _blank to web, mail and telephone addresses go to the opener; the page stays', async () => {
    const links = [
      { href: 'https://example.org/docs', opened: true },
      { href: 'mailto:someone@example.org', opened: true },
      { href: 'tel:123456', opened: true },
      { href: '/relative/page', opened: false },
      { href: 'https://example.org/same-tab', opened: false, target: '' },
    ]
    const pageUrl = page.page.url()
    const before = (await host.get('/__velto/test/opened')).body.length
    for (const [i, link] of links.entries()) {
      await page.page.evaluate(
        ([href, target, id]) => {
          const a = document.createElement('a')
          a.href = href
          a.id = id
          if (target) a.target = target
          a.textContent = 'link'
          // Following a same-tab link would leave the page; the test only asks who handles the click.
          a.addEventListener('click', (e) => {
            window.__veltoClickPrevented = e.defaultPrevented
            e.preventDefault()
          })
          const span = document.createElement('span')
          span.textContent = ' inside'
          a.append(span)
          document.body.append(a)
        },
        [link.href, link.target ?? '_blank', `link-${i}`],
      )
      await page.page.click(`#link-${i} span`)
      const prevented = await page.page.evaluate(() => window.__veltoClickPrevented)
      assert.equal(prevented, link.opened, link.href)
    }
    const expected = links.filter((l) => l.opened).map((l) => l.href)
    const opened = await waitFor(async () => {
      const list = (await host.get('/__velto/test/opened')).body.slice(before)
      return list.length >= expected.length && list
    }, 'the opener')
    assert.deepEqual(opened, expected)
    assert.equal(page.page.url(), pageUrl)
    assert.equal(page.page.context().pages().length, 1)
    assert.equal(await page.page.getAttribute('html', 'data-velto-mounted'), '1')
  })

  test('the opener refuses a local path', async () => {
    const r = await page.invoke('plugin:shell|open', { path: '/etc/passwd' })
    assert.equal(r.ok, false)
    assert.match(r.error, /Not allowed to open path/)
  })

  // Its check once recursed per character and a link of about 26,000 characters ended the host.
  test('the opener refuses 30 KB and 1 MB addresses with their length, and the host answers on', async () => {
    const before = (await host.get('/__velto/test/opened')).body.length
    for (const size of [30_000, 1_000_000]) {
      const target = 'https://example.invalid/' + 'a'.repeat(size - 24)
      const r = await page.invoke('plugin:shell|open', { path: target })
      assert.deepEqual(r, {
        ok: false,
        error: `Not allowed to open an address of ${size} bytes: the opener takes at most 16384`,
      })
      assert.equal((await host.ipc('ping', { message: 'alive' })).status, 200)
    }
    assert.equal((await host.get('/__velto/test/opened')).body.length, before)
  })

  test('alert shows a message box without waiting; confirm waits and is true only when accepted', async () => {
    const dialogs = async () => (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    const seen = (await dialogs()).length
    await host.post('/__velto/test/dialog-answers', [true, true, false])
    assert.equal(await page.page.evaluate(() => window.alert('saved')), undefined)
    await waitFor(async () => (await dialogs()).length === seen + 1, 'the alert box')
    const answers = await page.page.evaluate(async () => [
      await window.confirm('replace all?'),
      await window.__VELTO_SHELL__.confirm('delete?'),
      await window.__VELTO_SHELL__.confirm('with nothing queued?'),
    ])
    // The third box finds the answer queue empty, which the host answers as cancelled.
    assert.deepEqual(answers, [true, false, false])
    // Their buttons in the interface language (Chinese here).
    assert.deepEqual(
      (await dialogs()).slice(seen).map((d) => [d.options.message, d.options.buttons, d.options.okLabel, d.options.cancelLabel ?? null]),
      [
        ['saved', 'Ok', '确定', null],
        ['replace all?', 'OkCancel', '确认', '取消'],
        ['delete?', 'OkCancel', '确认', '取消'],
        ['with nothing queued?', 'OkCancel', '确认', '取消'],
      ],
    )
  })

  test('dialog open sends the picker options and resolves to the answer or null', async () => {
    await host.post('/__velto/test/dialog-answers', ['/home/user/project'])
    const picked = await page.page.evaluate(async () => [
      await window.__VELTO_SHELL__.open({ directory: true, title: 'Open Folder' }),
      await window.__VELTO_SHELL__.open({ filters: [{ name: 'Rhai', extensions: ['rhai'] }] }),
    ])
    assert.deepEqual(picked, ['/home/user/project', null])
    const opens = (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'open')
    // The picker's buttons and its title when none is given speak the interface language.
    assert.deepEqual(opens.at(-2).options, {
      directory: true, multiple: false, title: 'Open Folder', acceptLabel: '选择(_S)', cancelLabel: '取消(_C)',
    })
    assert.deepEqual(opens.at(-1).options, {
      directory: false, multiple: false, title: '打开文件', filters: [{ name: 'Rhai', extensions: ['rhai'] }],
      acceptLabel: '打开(_O)', cancelLabel: '取消(_C)',
    })
  })

  test('listen delivers native events over the event stream until unlisten', async () => {
    const result = await page.page.evaluate(async (cwd) => {
      const shell = window.__VELTO_SHELL__
      const created = await shell.invoke('create_terminal', { args: { cwd, shell: '/bin/sh', cols: 80, rows: 24 } })
      if (!created.ok) return { created }
      const id = typeof created.data === 'string' ? created.data : created.data.id
      let text = ''
      let copies = 0
      const stop = await shell.listen(`terminal:${id}:data`, (e) => (text += e.payload))
      const stopCopy = await shell.listen(`terminal:${id}:data`, () => copies++)
      await shell.invoke('write_terminal', { args: { id, data: 'echo velto-$((40+2))\n' } })
      const end = Date.now() + 30_000
      while (!text.includes('velto-42') && Date.now() < end) await new Promise((r) => setTimeout(r, 50))
      stop()
      stopCopy()
      const before = text.length
      await shell.invoke('write_terminal', { args: { id, data: 'echo more\n' } })
      await new Promise((r) => setTimeout(r, 300))
      await shell.invoke('close_terminal', { args: { id } })
      return { found: text.includes('velto-42'), copied: copies > 0, afterUnlisten: text.length - before }
    }, host.home)
    assert.deepEqual(result, { found: true, copied: true, afterUnlisten: 0 })
  })

  test('convertFileSrc serves a local file through the asset route, ranges too', async () => {
    const file = path.join(host.home, 'My File.txt')
    writeFileSync(file, 'hello asset scheme')
    const got = await page.page.evaluate(async (p) => {
      const url = window.__VELTO_SHELL__.convertFileSrc(p)
      const whole = await (await fetch(url)).text()
      const part = await fetch(url, { headers: { Range: 'bytes=6-10' } })
      return { url, whole, status: part.status, part: await part.text() }
    }, file)
    assert.equal(got.url, `/__velto/asset/${encodeURIComponent(file)}`)
    assert.deepEqual([got.whole, got.status, got.part], ['hello asset scheme', 206, 'asset'])
  })
  test('a plugin command whose payload is no object is refused, and the host goes on', async () => {
    for (const payload of [[1], 'x', null]) {
      assert.deepEqual(await page.invoke('plugin:dialog|open', payload), {
        ok: false,
        error: 'invalid args `options` for command `open`: command open missing required key options',
      })
    }
    assert.deepEqual(await page.invoke('plugin:shell|open', [1]), {
      ok: false,
      error: 'invalid args `path` for command `open`: command open missing required key path',
    })
    assert.deepEqual(await page.invoke('ping', { message: 'alive' }), { ok: true, value: { ok: true, data: 'pong: alive' } })
  })

  // A page of another loopback port is the same site, so the browser sends it the session cookie;
  // still it can neither show the editor in a frame nor read a local file through the asset route.
  test('a page on another loopback port cannot frame the editor or read its files', async () => {
    const picture = path.join(host.home, 'private.png')
    writeFileSync(picture, pngImage(4, 4))
    const asset = `${host.origin}/__velto/asset/${encodeURIComponent(picture)}`
    const server = createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html')
      res.end(`<!doctype html><iframe id="ui" src="${host.origin}/"></iframe><img id="pic" src="${asset}">`)
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const other = await page.page.context().newPage()
    try {
      await other.goto(`http://127.0.0.1:${server.address().port}/`)
      await other.waitForFunction(() => document.getElementById('pic').complete)
      assert.equal(await other.evaluate(() => document.getElementById('pic').naturalWidth), 0)
      const framed = other.frames().find((f) => f !== other.mainFrame())
      await waitFor(() => framed.url() !== 'about:blank', 'the frame to settle')
      assert.notEqual(framed.url(), `${host.origin}/`)
      assert.equal(await framed.evaluate(() => document.documentElement.dataset.veltoMounted ?? null).catch(() => null), null)
      // The editor's own page still gets the picture.
      assert.equal(
        await page.page.evaluate(async (url) => (await fetch(url)).status, `/__velto/asset/${encodeURIComponent(picture)}`),
        200,
      )
    } finally {
      await other.close()
      server.close()
    }
  })
})
