// The drag-region rules with real mouse presses in Chromium, checked against the window
// operations the test host records.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { openPage, startHost } from './harness.mjs'

const deep = (inner) => `<div data-velto-drag-region="deep" class="box">${inner}</div>`

// html: the fixture; the element with id "t" is pressed. ops: what the host must record.
const cases = [
  { name: 'bare attribute, pressed itself', html: '<div id="t" data-velto-drag-region class="box"></div>', ops: ['start_dragging'] },
  { name: '"true", pressed itself', html: '<div id="t" data-velto-drag-region="true" class="box"></div>', ops: ['start_dragging'] },
  { name: 'bare attribute, child pressed', html: '<div data-velto-drag-region class="box"><span id="t">x</span></div>', ops: [] },
  { name: '"true", child pressed', html: '<div data-velto-drag-region="true" class="box"><span id="t">x</span></div>', ops: [] },
  { name: '"deep", child pressed', html: deep('<span id="t">x</span>'), ops: ['start_dragging'] },
  { name: '"deep", grandchild pressed', html: deep('<div><p><b id="t">x</b></p></div>'), ops: ['start_dragging'] },
  { name: '"false" inside "deep" stops the walk', html: deep('<div data-velto-drag-region="false"><span id="t">x</span></div>'), ops: [] },
  { name: 'element without any region', html: '<div class="box"><span id="t">x</span></div>', ops: [] },
  { name: 'child of "true" inside "deep" drags', html: deep('<div data-velto-drag-region="true"><span id="t">x</span></div>'), ops: ['start_dragging'] },
  { name: 'button', html: deep('<button id="t">b</button>'), ops: [] },
  { name: 'inside a button', html: deep('<button><span id="t">b</span></button>'), ops: [] },
  { name: 'button carrying the attribute', html: deep('<button id="t" data-velto-drag-region>b</button>'), ops: ['start_dragging'] },
  { name: 'link', html: deep('<a id="t" href="#x">a</a>'), ops: [] },
  { name: 'input', html: deep('<input id="t">'), ops: [] },
  { name: 'select', html: deep('<select id="t"><option>o</option></select>'), ops: [] },
  { name: 'text area', html: deep('<textarea id="t"></textarea>'), ops: [] },
  { name: 'label', html: deep('<label id="t">l</label>'), ops: [] },
  { name: 'summary', html: deep('<details><summary id="t">s</summary></details>'), ops: [] },
  { name: 'editable element', html: deep('<div id="t" contenteditable="true">e</div>'), ops: [] },
  { name: 'tab index 0', html: deep('<div id="t" tabindex="0">f</div>'), ops: [] },
  { name: 'tab index -1', html: deep('<div id="t" tabindex="-1">f</div>'), ops: ['start_dragging'] },
  ...['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'].map((role) => ({
    name: `role ${role}`,
    html: deep(`<div id="t" role="${role}">r</div>`),
    ops: [],
  })),
  { name: 'role presentation', html: deep('<div id="t" role="presentation">r</div>'), ops: ['start_dragging'] },
  { name: 'double press toggles maximised', html: '<div id="t" data-velto-drag-region class="box"></div>', presses: 2, ops: ['start_dragging', 'internal_toggle_maximize'] },
  { name: 'right button', html: '<div id="t" data-velto-drag-region class="box"></div>', button: 'right', ops: [] },
]

describe('drag regions', () => {
  let host
  let opened
  let recorded = []

  const windowOps = async () => (await host.get('/__velto/test/window-ops')).body

  before(async () => {
    host = await startHost()
    opened = await openPage(host)
    await opened.page.evaluate(() => {
      const stage = document.createElement('div')
      stage.id = 'stage'
      Object.assign(stage.style, { position: 'fixed', inset: '80px auto auto 80px', width: '400px', height: '200px', zIndex: '9999', background: '#fff' })
      document.body.append(stage)
      // Record, after the shell's handler has run, whether it took the press.
      window.addEventListener('mousedown', (e) => (window.__veltoPressPrevented = e.defaultPrevented))
    })
    recorded = await windowOps()
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  for (const c of cases) {
    test(c.name, async () => {
      const page = opened.page
      await page.evaluate((html) => {
        const stage = document.getElementById('stage')
        stage.innerHTML = html
        for (const box of stage.querySelectorAll('.box')) Object.assign(box.style, { width: '300px', height: '120px' })
        const t = document.getElementById('t')
        if (getComputedStyle(t).display === 'inline') t.style.display = 'inline-block'
        if (t.getBoundingClientRect().width < 20) Object.assign(t.style, { minWidth: '60px', minHeight: '24px' })
      }, c.html)
      const box = await page.locator('#t').boundingBox()
      const x = box.x + box.width / 2
      const y = box.y + box.height / 2
      await page.mouse.move(x, y)
      const button = c.button ?? 'left'
      for (let n = 1; n <= (c.presses ?? 1); ++n) {
        await page.mouse.down({ button, clickCount: n })
        await page.mouse.up({ button, clickCount: n })
      }
      // A select or summary may have opened something; the next case starts clean.
      await page.keyboard.press('Escape')
      assert.equal(await page.evaluate(() => window.__veltoPressPrevented), c.ops.length > 0, 'default prevented')

      const expected = [...recorded, ...c.ops]
      const end = Date.now() + 30_000
      let ops = await windowOps()
      while (ops.length < expected.length && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 25))
        ops = await windowOps()
      }
      assert.deepEqual(ops, expected)
      recorded = ops
    })
  }

  test('no press asked for anything else, and nothing went wrong on the page', async () => {
    await new Promise((r) => setTimeout(r, 200))
    assert.deepEqual(await windowOps(), recorded)
    assert.deepEqual(opened.consoleErrors, [])
  })
})
