// The workbench in the browser: a folder opened through the picker, a file dropped on the window,
// edited, saved to disk, closed, reopened, and found again after a reload; the title bar's buttons
// reach the window; light and dark screenshots.
//
// Dropped files: the desktop host reports their full paths as the event "window:file-drop"; the
// test host has no drop of its own, so the test drops a File that carries its full path as `path`
// through the page's drop event, the road the layout takes when the web view gives full paths.
import assert from 'node:assert/strict'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost, waitFor } from './harness.mjs'

describe('workbench', () => {
  let host
  let opened
  let project
  let notes

  before(async () => {
    host = await startHost()
    project = path.join(host.home, 'project')
    notes = path.join(project, 'notes.txt')
    await mkdir(path.join(project, 'src'), { recursive: true })
    await writeFile(notes, 'hello\nsecond line\n')
    await writeFile(path.join(project, 'src', 'main.ts'), 'export const x = 1\n')
    opened = await openPage(host)
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  const page = () => opened.page
  const tabSelector = (file) => `.editor-tab[data-tab-id="tab:${file}"]`
  const session = () => page().evaluate(() => JSON.parse(localStorage.getItem('velto:session:v1') ?? 'null'))

  async function dropPaths(paths) {
    await page().evaluate((list) => {
      const data = new DataTransfer()
      for (const full of list) {
        const file = new File(['x'], full.split('/').pop())
        Object.defineProperty(file, 'path', { value: full })
        data.items.add(file)
      }
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }))
    }, paths)
  }

  async function typeAtEnd(text) {
    const code = page().locator('.cm-content')
    if ((await code.count()) > 0) {
      await code.click()
      await page().keyboard.press('Control+End')
    } else {
      const area = page().locator('textarea.plain-text-view')
      await area.click()
      await area.press('Control+End')
    }
    await page().keyboard.type(text)
  }

  test('the palette opens a folder through the picker', async () => {
    await page().waitForSelector('.editor-empty')
    await host.post('/__velto/test/dialog-answers', [project])
    await page().locator('body').click({ position: { x: 400, y: 300 } })
    await page().keyboard.press('Control+Shift+P')
    await page().fill('.palette-input', 'openFolder')
    await page().keyboard.press('Enter')
    const saved = await waitFor(async () => (await session())?.workspacePath === project && (await session()), 'the session')
    assert.deepEqual(saved.tabs, [])
    const dialogs = (await host.get('/__velto/test/dialogs')).body
    assert.equal(dialogs.at(-1).kind, 'open')
    assert.equal(dialogs.at(-1).options.directory, true)
  })

  test('a dropped file opens, is edited and saved to disk', async () => {
    await dropPaths([notes])
    await page().waitForSelector(tabSelector(notes))
    assert.equal(await page().textContent('.title-tab'), 'notes.txt')
    assert.deepEqual(await page().locator('.breadcrumbs .crumb-text').allTextContents(), ['project', 'notes.txt'])
    await page().waitForSelector('.cm-line, textarea.plain-text-view')
    await screenshot(opened, 'e2e-workbench-light')

    await typeAtEnd('added')
    await page().waitForSelector(`${tabSelector(notes)}.dirty`)
    await page().keyboard.press('Control+s')
    await waitFor(async () => (await readFile(notes, 'utf8')).endsWith('added'), 'the write')
    await page().waitForSelector(`${tabSelector(notes)}:not(.dirty)`)
  })

  test('a dropped folder becomes the workspace and closes the tabs', async () => {
    await dropPaths([path.join(project, 'src'), notes])
    await waitFor(async () => (await session())?.workspacePath === path.join(project, 'src'), 'the new workspace')
    assert.equal(await page().locator('.editor-tab').count(), 0)
    await dropPaths([project])
    await waitFor(async () => (await session())?.workspacePath === project, 'the project again')
  })

  test('closing a tab and reopening it with the shortcut', async () => {
    await dropPaths([notes])
    await page().waitForSelector(tabSelector(notes))
    await page().hover(tabSelector(notes))
    await page().click(`${tabSelector(notes)} .tab-close`)
    await page().waitForSelector('.editor-empty')
    await page().locator('.activity-bar').click({ position: { x: 5, y: 200 } })
    await page().keyboard.press('Control+Shift+T')
    await page().waitForSelector(`${tabSelector(notes)}.active`)
    // The tab comes back from the closed-tab stack with the text it had.
    const text = await page().evaluate(
      () => document.querySelector('.cm-content')?.textContent ?? document.querySelector('textarea.plain-text-view')?.value,
    )
    assert.match(text, /added/)
  })

  test('a reload restores the workspace and the open file', async () => {
    await waitFor(async () => (await session())?.tabs?.length === 1, 'the session with the tab')
    await opened.reload()
    await page().waitForSelector(`${tabSelector(notes)}.active`)
    assert.equal(await page().textContent('.title-tab'), 'notes.txt')
    // The log panel is created when first shown, with every entry since the page started.
    await page().locator('.activity-bar').click({ position: { x: 5, y: 200 } })
    await page().keyboard.press('Control+Alt+L')
    await page().click('.bottom-tab-log')
    await page().waitForSelector('.log-panel')
    const entries = await page().evaluate(() => document.querySelector('.log-panel')?.textContent ?? '')
    await page().keyboard.press('Control+Alt+L')
    assert.match(entries, /\[Session\] restored successfully/)
  })

  test('the resizers keep the sidebar to 180–600 px and the bottom panel to 100–600 px, the editor 200 px', async () => {
    await page().evaluate(() => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').show())
    await page().waitForSelector('.bottom-panel', { state: 'visible' })
    const box = async (selector) => page().locator(selector).boundingBox()
    const { height } = page().viewportSize()
    const [top, tabs, status] = await Promise.all([box('.top-bar'), box('.editor-tabs'), box('.status-bar')])
    // 600 px of panel would leave the editor less than 200 px of this window.
    const tallest = Math.round(height - top.height - tabs.height - status.height - 200)
    assert.ok(tallest < 600, `a ${height} px window has room for the tallest panel`)
    const variable = (name) => page().evaluate((n) => document.documentElement.style.getPropertyValue(n), name)
    // Each drag goes past its limit, as a hand does.
    const drags = [
      { grip: '.sidebar-resizer', to: [100, 300], part: '.sidebar', size: 'width', expected: 180, set: '180px' },
      { grip: '.sidebar-resizer', to: [900, 300], part: '.sidebar', size: 'width', expected: 600, set: '600px' },
      { grip: '.sidebar-resizer', to: [20, 300], part: '.sidebar', size: 'width', expected: 180, set: '180px' },
      { grip: '.bottom-resizer', to: [700, 2], part: '.bottom-panel', size: 'height', expected: tallest, set: '600px' },
      { grip: '.bottom-resizer', to: [700, height - 2], part: '.bottom-panel', size: 'height', expected: 100, set: '100px' },
      { grip: '.bottom-resizer', to: [700, 40], part: '.bottom-panel', size: 'height', expected: tallest, set: '600px' },
    ]
    for (const { grip, to, part, size, expected, set } of drags) {
      const from = await box(grip)
      await page().mouse.move(from.x + from.width / 2, from.y + from.height / 2)
      await page().mouse.down()
      await page().mouse.move(to[0], to[1], { steps: 8 })
      await page().mouse.up()
      assert.equal(Math.round((await box(part))[size]), expected, `${part} ${size} after a drag to ${to}`)
      assert.equal(await variable(part === '.sidebar' ? '--sidebar-width' : '--terminal-height'), set)
    }
    // At the panel's greatest height the editor keeps the rest of the window.
    const editor = await box('.editor-area')
    assert.equal(Math.round(editor.height), 200)
    await page().evaluate(() => {
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').hide()
      for (const name of ['--sidebar-width', '--terminal-height']) document.documentElement.style.removeProperty(name)
    })
  })

  test('panel sizes stored on a big screen leave the editor 200 px on a small one, and follow the window', async () => {
    const stored = await session()
    await page().evaluate(
      (record) => localStorage.setItem('velto:session:v1', JSON.stringify({ ...record, sidebarWidth: 600, terminalHeight: 600 })),
      stored,
    )
    const original = page().viewportSize()
    try {
      await page().setViewportSize({ width: 1024, height: 700 })
      await opened.reload()
      await page().waitForSelector('.root-row')
      await page().waitForFunction(() => document.documentElement.style.getPropertyValue('--terminal-height') === '600px')
      await page().evaluate(() => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').show())
      await page().waitForSelector('.bottom-panel', { state: 'visible' })
      const sizes = () =>
        page().evaluate(() => {
          const of = (selector) => document.querySelector(selector).getBoundingClientRect()
          const round = (r) => ({ width: Math.round(r.width), height: Math.round(r.height) })
          return { editor: round(of('.editor-area')), sidebar: round(of('.sidebar')), panel: round(of('.bottom-panel')), status: Math.round(of('.status-bar').bottom) }
        })
      const small = await sizes()
      assert.ok(small.editor.width >= 200 && small.editor.height >= 200, JSON.stringify(small))
      assert.equal(small.status, 700)
      // A larger window gives the panels back the sizes asked for.
      await page().setViewportSize({ width: 1600, height: 1000 })
      await waitFor(async () => (await sizes()).panel.height === 600, 'the stored panel height')
      const big = await sizes()
      assert.deepEqual([big.sidebar.width, big.panel.height], [600, 600])
      // Back to the small one: the editor keeps its room again.
      await page().setViewportSize({ width: 800, height: 600 })
      await waitFor(async () => (await sizes()).editor.height >= 200, 'the editor room at 800×600')
      const least = await sizes()
      assert.ok(least.editor.width >= 200 && least.editor.height >= 200, JSON.stringify(least))
    } finally {
      await page().evaluate(() => {
        document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').hide()
        for (const name of ['--sidebar-width', '--terminal-height']) document.documentElement.style.removeProperty(name)
      })
      await page().setViewportSize(original)
    }
  })

  test('the title bar buttons reach the window', async () => {
    assert.equal(await page().getAttribute('.title-maximize', 'title'), '最大化')
    await page().click('.title-minimize')
    await page().click('.title-maximize')
    await waitFor(async () => (await page().getAttribute('.title-maximize', 'title')) === '还原', 'the restore tooltip')
    await page().click('.title-close')
    const ops = await waitFor(async () => {
      const list = (await host.get('/__velto/test/window-ops')).body
      return list.includes('close') && list
    }, 'the close')
    const order = ops.filter((op) => op !== 'is_maximized')
    assert.deepEqual(order.slice(-3), ['minimize', 'toggle_maximize', 'close'])
  })

  test('the settings page switches to the dark theme', async () => {
    await page().click('.activity-settings')
    await page().click('[data-section="appearance"]')
    await page().selectOption('.velto-theme', 'dark')
    await page().waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    // Let the colour transitions finish before the picture.
    await page().waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition))
    await screenshot(opened, 'e2e-workbench-settings-dark')
    await page().click('.settings-close')
    await page().waitForSelector(`${tabSelector(notes)}.active`)
    await screenshot(opened, 'e2e-workbench-dark')
    assert.deepEqual(opened.consoleErrors, [])
    assert.deepEqual(opened.cspViolations, [])
  })

  test('the path bar finds its folders; Ctrl+G and Ctrl+Shift+N each do their one thing, in the theme\'s colours', async () => {
    await page().evaluate(() =>
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').applyTheme('light'),
    )
    const main = path.join(project, 'src', 'main.ts')
    await dropPaths([main])
    await page().waitForSelector(`${tabSelector(main)}.active`)
    assert.deepEqual(await page().locator('.breadcrumbs .crumb-text').allTextContents(), ['project', 'src', 'main.ts'])
    await page().evaluate(() => {
      window.__expanded = []
      window.addEventListener('velto:expand-dir', (e) => window.__expanded.push(e.detail.path))
    })
    await page().locator('.breadcrumbs .crumb', { hasText: 'src' }).click()
    await waitFor(() => page().evaluate(() => window.__expanded.length > 0), 'the folder of the crumb found')
    assert.deepEqual(await page().evaluate(() => window.__expanded), [path.join(project, 'src')])

    // Ctrl+G: the go-to-line dialog only, not the editor's own find bar.
    await page().locator('.cm-content').click()
    await page().keyboard.press('Control+G')
    await page().waitForSelector('.goto-line-input')
    assert.equal(await page().locator('.cm-panels, .cm-search').count(), 0)
    await page().keyboard.press('Escape')
    await page().waitForSelector('.goto-line-box', { state: 'detached' })

    // Ctrl+Shift+N with text selected: go to file with that text.
    await page().locator('.cm-content').click()
    await page().keyboard.press('Control+Home')
    for (let i = 0; i < 6; i++) await page().keyboard.press('Shift+ArrowRight')
    await page().keyboard.press('Control+Shift+N')
    await page().waitForSelector('.goto-input')
    assert.equal(await page().inputValue('.goto-input'), 'export')
    const colours = (selector) =>
      page().$eval(selector, (el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color])
    const light = await page().evaluate(() => {
      const css = getComputedStyle(document.documentElement)
      const probe = document.createElement('div')
      document.body.append(probe)
      const rgb = (v) => ((probe.style.color = css.getPropertyValue(v)), getComputedStyle(probe).color)
      const out = [rgb('--bg-primary'), rgb('--text-primary')]
      probe.remove()
      return out
    })
    assert.deepEqual(await colours('.goto-input'), light)
    await page().keyboard.press('Control+Shift+N')
    await page().waitForSelector('.goto-input', { state: 'detached' })

    // The file tree: the header's icons in their square, the create field in the theme's colours.
    const icons = await page().$$eval('.tree-header .icon-btn svg', (svgs) =>
      svgs.map((svg) => [Math.round(svg.getBoundingClientRect().width), Math.round(svg.getBoundingClientRect().height)]),
    )
    assert.ok(icons.length >= 4, JSON.stringify(icons))
    assert.deepEqual(icons.filter(([w, h]) => w !== 14 || h !== 14), [])
    await page().click('.tree-header .new-file-btn')
    await page().waitForSelector('.create-input')
    assert.deepEqual(await colours('.create-input'), light)
    await page().keyboard.press('Escape')
    await page().waitForSelector('.create-input', { state: 'detached' })
  })

  test('the palette\'s tree refresh shows a file made on disk and keeps the open folders and the selection', async () => {
    const src = page().locator(`.tree-row[data-path="${path.join(project, 'src')}"]`)
    const main = page().locator(`.tree-row[data-path="${path.join(project, 'src', 'main.ts')}"]`)
    if ((await main.count()) === 0) await src.click()
    await main.click()
    await page().waitForSelector(`.tree-row.selected[data-path="${path.join(project, 'src', 'main.ts')}"]`)
    const fresh = path.join(project, 'src', 'fresh.ts')
    await writeFile(fresh, 'export const y = 2\n')
    await page().locator('.activity-bar').click({ position: { x: 5, y: 200 } })
    await page().keyboard.press('Control+Shift+P')
    await page().fill('.palette-input', '刷新文件树')
    await page().keyboard.press('Enter')
    await page().waitForSelector(`.tree-row[data-path="${fresh}"]`)
    assert.equal(await main.count(), 1)
    assert.equal(await page().locator(`.tree-row.selected[data-path="${path.join(project, 'src', 'main.ts')}"]`).count(), 1)
    assert.deepEqual(opened.consoleErrors, [])
  })
})
