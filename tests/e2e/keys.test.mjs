// Keys go where the user types: one Escape closes the topmost dialog, menu or list and nothing
// behind it (the settings tab only when nothing is above it); arrows pressed in the file tree
// reach neither the tab strip nor the code editor.
import assert from 'node:assert/strict'
import { mkdir, realpath, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, startHost, waitFor } from './harness.mjs'

describe('keys', () => {
  let host
  let opened
  let project
  const page = () => opened.page

  const editorStore = (code) =>
    page().evaluate((body) => {
      const s = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      return new Function('s', body)(s)
    }, code)
  const activeTab = () => editorStore('return s.activeTab ? (s.activeTab.kind === "settings" ? "settings" : s.activeTab.name) : ""')
  const caret = () => editorStore('return s.activeEditorView?.state.selection.main.head ?? -1')

  before(async () => {
    host = await startHost()
    project = path.join(await realpath(host.home), 'project')
    await mkdir(path.join(project, 'lib'), { recursive: true })
    await writeFile(path.join(project, 'lib', 'util.c'), 'int util(void);\n')
    await writeFile(path.join(project, 'main.c'), 'int main(void) {\n  return 0;\n}\n')
    await writeFile(path.join(project, 'app.py'), 'print("one")\nprint("two")\n')
    opened = await openPage(host)
    await editorStore(`return (async () => {
      await s.openWorkspace(${JSON.stringify(project)})
      await s.openFile(${JSON.stringify(path.join(project, 'main.c'))}, 'main.c')
      await s.openFile(${JSON.stringify(path.join(project, 'app.py'))}, 'app.py')
    })()`)
    await page().waitForSelector('.root-row')
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  test('Escape closes the topmost thing only; the settings tab closes on the Escape after', async () => {
    const cases = [
      { what: 'go to file', open: () => page().keyboard.press('Control+Shift+N'), shown: '.goto-dialog' },
      { what: 'go to line', open: () => page().keyboard.press('Control+G'), shown: '.goto-line-box' },
      { what: 'command palette', open: () => page().keyboard.press('Control+Shift+P'), shown: '.palette-box' },
      { what: 'open files list', open: () => page().click('.tabs-list-btn'), shown: '.tabs-list' },
      {
        what: 'tab menu',
        open: () => page().click('.editor-tab[data-tab-id^="tab:"]', { button: 'right' }),
        shown: '.tab-context-menu',
      },
    ]
    for (const { what, open, shown } of cases) {
      await page().locator('.activity-bar').click({ position: { x: 5, y: 200 } })
      await page().keyboard.press('Control+Alt+S')
      await waitFor(async () => (await activeTab()) === 'settings', `the settings tab before the ${what}`)
      await open()
      await page().waitForSelector(shown)
      await page().keyboard.press('Escape')
      await page().waitForSelector(shown, { state: 'detached', timeout: 30_000 }).catch(() => {
        throw new Error(`Escape left the ${what} open`)
      })
      await page().waitForTimeout(100)
      assert.equal(await activeTab(), 'settings', `Escape in the ${what} closed the settings tab as well`)
      await page().keyboard.press('Escape')
      await waitFor(async () => (await activeTab()) !== 'settings', `the settings tab closed after the ${what}`)
    }
  })

  test('arrows in the file tree stay there; the tree\'s own keys still work', async () => {
    await page().locator('.editor-tab[data-tab-id$="/main.c"]').click()
    await waitFor(async () => (await activeTab()) === 'main.c' && (await caret()) >= 0, 'main.c in the editor')
    await page().locator('.cm-content').click()
    await page().keyboard.press('Control+Home')
    const before = await caret()
    await page().locator(`.tree-row[data-path="${path.join(project, 'lib')}"]`).click()
    await page().waitForSelector(`.tree-row[data-path="${path.join(project, 'lib', 'util.c')}"]`)
    assert.ok(
      await page().evaluate(() => document.activeElement?.classList.contains('tree-container')),
      'the click gave the tree the focus',
    )
    await page().keyboard.press('ArrowRight')
    await page().keyboard.press('ArrowDown')
    await page().waitForTimeout(150)
    assert.equal(await activeTab(), 'main.c')
    assert.equal(await caret(), before)
    assert.ok(await page().evaluate(() => document.activeElement?.classList.contains('tree-container')), 'the tree kept the focus')
    // Delete on the selected folder asks first; Escape answers no.
    await page().keyboard.press('Delete')
    await page().waitForSelector('.confirm-box')
    await page().keyboard.press('Escape')
    await page().waitForSelector('.confirm-box', { state: 'detached' })
    assert.equal(await page().locator(`.tree-row[data-path="${path.join(project, 'lib')}"]`).count(), 1)
    assert.deepEqual(opened.consoleErrors, [])
  })
})
