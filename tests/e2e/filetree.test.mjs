// The file tree against real files: open a folder through the picker, expand, create inline,
// rename, delete, copy/cut/paste, drag into a folder, and go to file.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost } from './harness.mjs'

async function until(check, what, ms = 30_000) {
  const end = Date.now() + ms
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

describe('file tree', () => {
  let host
  let opened
  let page
  let ws

  const row = (rel) => page.locator(`.tree-row[data-path$="/${rel}"]`).first()
  const onDisk = (rel) => existsSync(path.join(ws, rel))
  const menuItem = (label) => page.locator('.context-menu-item', { hasText: label }).first()

  before(async () => {
    ws = await mkdtemp(path.join(tmpdir(), 'velto-tree-'))
    await mkdir(path.join(ws, 'src'))
    await mkdir(path.join(ws, 'dest'))
    await writeFile(path.join(ws, 'src', 'a.txt'), 'alpha\n')
    await writeFile(path.join(ws, 'src', 'b.md'), '# b\n')
    await writeFile(path.join(ws, 'top.txt'), 'top\n')
    host = await startHost()
    opened = await openPage(host)
    page = opened.page
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
    if (ws) await rm(ws, { recursive: true, force: true })
  })

  test('opens the folder chosen in the picker and lists one level', async () => {
    await page.waitForSelector('.file-tree')
    await host.post('/__velto/test/dialog-answers', [ws])
    await page.click('.open-folder-main')
    await page.waitForSelector('.root-row')
    assert.equal((await page.textContent('.root-name')).trim(), path.basename(ws))
    await row('top.txt').waitFor()
    // Nothing below an unexpanded folder is listed.
    assert.equal(await page.locator('.tree-row[data-path$="/src/a.txt"]').count(), 0)
  })

  test('expands a folder on click', async () => {
    await row('src').click()
    await row('src/a.txt').waitFor()
    await row('src/b.md').waitFor()
  })

  test('creates a file and a folder inline', async () => {
    // The file's create is held until the folder's create has started, so the second really
    // starts while the first is still being written, whatever the machine's speed.
    let release
    const held = new Promise((resolve) => (release = resolve))
    await page.route('**/__velto/ipc/create_file', async (route) => {
      await held
      await route.continue()
    }, { times: 1 })
    await page.click('.new-file-btn')
    await page.fill('.create-input', 'new.txt')
    await page.press('.create-input', 'Enter')
    // The new row must take the focus, and keep it through the first create finishing and the
    // new file's editor being built.
    await page.click('.new-folder-btn')
    release()
    await until(() => onDisk('new.txt'), 'new.txt on disk')
    await row('new.txt').waitFor()
    await page.waitForSelector('.editor-tab.active[data-tab-id$="/new.txt"]')
    await page.waitForSelector('.cm-content')
    // A new editor decides on a timer after it is built whether to take the focus: a longer
    // timer set in the page from now fires after it, however slowly the machine runs.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)))
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('create-input')), true)
    await page.fill('.create-input', 'made')
    await page.press('.create-input', 'Enter')
    await until(() => onDisk('made'), 'folder on disk')
    await row('made').waitFor()

    // Inside a folder the row sits among the folder's children.
    await row('made').click({ button: 'right' })
    await menuItem('新建文件').click()
    await page.locator('.tree-children .create-input').fill('inner.txt')
    await page.press('.create-input', 'Enter')
    await until(() => onDisk('made/inner.txt'), 'made/inner.txt on disk')
    await row('made/inner.txt').waitFor()
  })

  test('renames with F2, keeping the extension preselected out', async () => {
    await row('top.txt').click()
    await page.locator('.tree-container').focus()
    await page.keyboard.press('F2')
    const input = page.locator('.rename-input')
    await input.waitFor()
    const selected = await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd))
    assert.equal(selected, 'top')
    await page.keyboard.type('renamed')
    await page.keyboard.press('Enter')
    await until(() => onDisk('renamed.txt') && !onDisk('top.txt'), 'rename on disk')
    await row('renamed.txt').waitFor()
  })

  // A file just made in the tree, then renamed: its tab used to show the "changed on disk" mark,
  // though nothing but the editor had touched it.
  test('a file created and then renamed, by F2 or the menu, keeps an unmarked tab', async () => {
    const tabOf = (rel) => page.locator(`.editor-tab[data-tab-id$="/${rel}"]`)
    const rename = {
      F2: async (rel) => {
        await row(rel).click()
        await page.locator('.tree-container').focus()
        await page.keyboard.press('F2')
      },
      menu: async (rel) => {
        await row(rel).click({ button: 'right' })
        await menuItem('重命名').click()
      },
    }
    for (const [how, start] of Object.entries(rename)) {
      const made = `made-${how}.txt`
      const renamed = `renamed-${how}.txt`
      await page.click('.new-file-btn')
      await page.fill('.create-input', made)
      await page.press('.create-input', 'Enter')
      await tabOf(made).waitFor()
      await page.waitForSelector('.cm-content')
      await start(made)
      const input = page.locator('.rename-input')
      await input.waitFor()
      await input.fill(renamed)
      await input.press('Enter')
      await until(() => onDisk(renamed) && !onDisk(made), `${how} rename on disk`)
      await tabOf(renamed).waitFor()
      // The old path's watch reports the rename at once; give its check time to mark the tab.
      await page.waitForTimeout(700)
      assert.equal(await tabOf(renamed).locator('.tab-conflict').count(), 0, how)
    }
  })

  test('deletes after the confirmation; Enter alone keeps the file', async () => {
    const ask = async () => {
      await row('renamed.txt').click({ button: 'right' })
      await menuItem('删除').click()
      await page.waitForSelector('.confirm-box')
    }
    // The question's yes cannot be undone: Enter presses Cancel, which has the focus.
    await ask()
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.choice), 'cancel')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.confirm-box', { state: 'detached' })
    await page.waitForTimeout(300)
    assert.ok(onDisk('renamed.txt'), 'Enter deleted the file')
    await ask()
    assert.match(await page.textContent('.confirm-message'), /renamed\.txt/)
    await page.click('.confirm-ok')
    await until(() => !onDisk('renamed.txt'), 'file deleted')
    await row('renamed.txt').waitFor({ state: 'detached' })
  })

  test('copy and paste into the same folder makes a " - 副本" copy', async () => {
    await row('src/a.txt').click({ button: 'right' })
    await menuItem('复制').first().click()
    await row('src').click({ button: 'right' })
    await menuItem('粘贴').click()
    await until(() => onDisk('src/a - 副本.txt'), 'copy on disk')
    await row('src/a - 副本.txt').waitFor()
    assert.ok(onDisk('src/a.txt'))
  })

  test('cut and paste moves into another folder', async () => {
    await row('src/b.md').click({ button: 'right' })
    await menuItem('剪切').click()
    await row('dest').click({ button: 'right' })
    await menuItem('粘贴').click()
    await until(() => onDisk('dest/b.md') && !onDisk('src/b.md'), 'move on disk')
    // The tree shows the move too: its refresh would otherwise land in the middle of the next drag.
    await row('src/b.md').waitFor({ state: 'detached' })
  })

  test('dragging a file onto a folder moves it there; a folder onto itself does nothing', async () => {
    await row('new.txt').dragTo(row('dest'))
    await until(() => onDisk('dest/new.txt') && !onDisk('new.txt'), 'drag move on disk')
    await row('made').dragTo(row('made'))
    await new Promise((r) => setTimeout(r, 300))
    assert.ok(onDisk('made'))
  })

  test('Ctrl+Shift+N finds a file by name and opens it', async () => {
    await page.locator('.tree-container').focus()
    await page.keyboard.press('Control+Shift+N')
    await page.waitForSelector('.goto-input')
    await page.fill('.goto-input', '副本')
    await page.locator('.goto-item', { hasText: 'a - 副本.txt' }).waitFor()
    await page.press('.goto-input', 'Enter')
    await page.waitForSelector('.goto-overlay', { state: 'detached' })
    await page.locator('.tab-label', { hasText: 'a - 副本.txt' }).waitFor()
  })

  test('leaves a picture of the tree and no page errors', async () => {
    await row('dest').click()
    await row('dest/b.md').waitFor()
    await screenshot(opened, 'e2e-filetree')
    assert.deepEqual(opened.consoleErrors, [])
  })
})

// A folder of hundreds of entries renders only the rows near the viewport: revealing an entry
// outside them must still bring its row into view.
describe('file tree, a windowed folder', () => {
  let host
  let opened
  let page
  let ws

  const onDisk = (rel) => existsSync(path.join(ws, rel))
  const inView = (rel) =>
    page.evaluate((suffix) => {
      const row = [...document.querySelectorAll('.tree-row[data-path]')].find((r) => r.dataset.path.endsWith(suffix))
      if (!row) return false
      const box = document.querySelector('.tree-container').getBoundingClientRect()
      const at = row.getBoundingClientRect()
      return at.top >= box.top && at.bottom <= box.bottom
    }, `/${rel}`)

  before(async () => {
    ws = await mkdtemp(path.join(tmpdir(), 'velto-tree-windowed-'))
    await mkdir(path.join(ws, 'many'))
    await Promise.all(Array.from({ length: 600 }, (_, i) => writeFile(path.join(ws, 'many', `f${String(i).padStart(3, '0')}.txt`), '')))
    host = await startHost()
    opened = await openPage(host)
    page = opened.page
    await host.post('/__velto/test/dialog-answers', [ws])
    await page.click('.open-folder-main')
    await page.locator('.tree-row[data-path$="/many"]').click()
    await page.locator('.tree-row[data-path$="/many/f000.txt"]').waitFor()
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
    if (ws) await rm(ws, { recursive: true, force: true })
  })

  test('a file created at the end of the folder is scrolled to', async () => {
    assert.equal(await page.locator('.tree-row[data-path$="/many/f599.txt"]').count(), 0)
    await page.locator('.tree-row[data-path$="/many"]').click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '新建文件' }).first().click()
    await page.locator('.tree-children .create-input').fill('zz-last.txt')
    await page.press('.create-input', 'Enter')
    await until(() => onDisk('many/zz-last.txt'), 'zz-last.txt on disk')
    await until(() => inView('many/zz-last.txt'), 'the new row in view')
  })

  test('locating the active file far down the folder scrolls to it', async () => {
    await page.waitForSelector('.editor-tab.active[data-tab-id$="/zz-last.txt"]')
    await page.evaluate(() => (document.querySelector('.tree-container').scrollTop = 0))
    await page.locator('.tree-row[data-path$="/many/zz-last.txt"]').waitFor({ state: 'detached' })
    await page.click('.locate-btn')
    await until(() => inView('many/zz-last.txt'), 'the located row in view')
    assert.deepEqual(opened.consoleErrors, [])
  })
})
