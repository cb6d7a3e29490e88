// The search panel and the hooks section against real files and the real commands: search a
// folder, open a result at its line, replace all after the confirmation and read the files back,
// name a file whose search stopped at a limit, show a window of a long line, leave a binary file
// alone, stop a replacement whose files changed since the count;
// then add an open-folder hook on the settings page, run it and read its output.
import assert from 'node:assert/strict'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost, waitFor as until } from './harness.mjs'

describe('search panel and hooks section', () => {
  let host
  let opened
  let page
  let ws

  const files = {
    'a.txt': 'alpha\nneedle one\nthird\n',
    'src/b.ts': 'const x = 1\n// needle here\nfirst needle, second needle\n',
    'src/c.md': '# nothing to find\n',
    '.hidden/d.txt': 'needle in a hidden folder\n',
  }
  const onDisk = (rel) => readFile(path.join(ws, rel), 'utf8')
  const editorState = () =>
    page.evaluate(() => {
      const editor = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      return { activeTabId: editor.activeTabId, line: editor.activeTab?.cursorLine ?? 0 }
    })

  before(async () => {
    host = await startHost()
    ws = path.join(host.home, 'project')
    for (const [rel, text] of Object.entries(files)) {
      await mkdir(path.dirname(path.join(ws, rel)), { recursive: true })
      await writeFile(path.join(ws, rel), text)
    }
    opened = await openPage(host)
    page = opened.page
    await page.waitForSelector('.file-tree')
    await host.post('/__velto/test/dialog-answers', [ws])
    await page.click('.open-folder-main')
    await page.waitForSelector('.root-row')
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  test('the search shortcut shows the panel; typing lists the matches grouped by file', async () => {
    await page.locator('.root-row').click()
    await page.keyboard.press('Control+Shift+F')
    await page.waitForSelector('.search-panel')
    // The panel takes the focus, so typing goes straight into the query.
    await page.keyboard.type('needle')
    await until(async () => (await page.locator('.result-row').count()) === 4, 'four result rows')
    assert.equal((await page.textContent('.search-count')).trim(), '4 个匹配 · 2 个文件')
    // Files come in the order the folder walk meets them; compare them sorted.
    const groups = await page.locator('.result-group').evaluateAll((list) =>
      list.map((g) => ({
        name: g.querySelector('.result-file-name').textContent,
        where: g.querySelector('.result-file-path').textContent,
        title: g.querySelector('.result-file').title,
        rows: [...g.querySelectorAll('.result-row')].map((r) => [
          r.querySelector('.result-line').textContent,
          r.querySelector('.result-text').textContent,
        ]),
      })),
    )
    groups.sort((x, y) => x.name.localeCompare(y.name))
    assert.deepEqual(groups, [
      { name: 'a.txt', where: '(a.txt)', title: path.join(ws, 'a.txt'), rows: [['2', 'needle one']] },
      {
        name: 'b.ts',
        where: '(src/b.ts)',
        title: path.join(ws, 'src/b.ts'),
        rows: [
          ['2', '// needle here'],
          ['3', 'first needle, second needle'],
          ['3', 'first needle, second needle'],
        ],
      },
    ])
    // The root row of the tree is selected: the field shows the workspace root, greyed.
    assert.equal(await page.inputValue('.search-path'), '')
    assert.ok(await page.locator('.search-path.is-root').count())
    await screenshot(page, 'search-panel')
  })

  test('a whole-word, case-sensitive search in a sub-folder narrows the list', async () => {
    await page.fill('.search-path', './src')
    await page.click('.option-case')
    await until(async () => (await page.locator('.result-row').count()) === 3, 'three rows in src')
    await page.fill('.search-query', 'Needle')
    await until(async () => (await page.locator('.search-empty').count()) === 1, 'no results for Needle')
    assert.equal(await page.textContent('.search-empty'), '无结果')
    await page.click('.option-case')
    assert.equal((await page.textContent('.search-path-clear')).trim(), '×')
    await page.click('.search-path-clear')
    await until(async () => (await page.locator('.result-row').count()) === 4, 'four rows again')
  })

  test('clicking a result opens its file at the line', async () => {
    const file = path.join(ws, 'src/b.ts')
    await page.locator(`.result-group:has(.result-file[title="${file}"]) .result-row[data-line="3"]`).first().click()
    await until(async () => {
      const state = await editorState()
      return state.activeTabId === `tab:${file}` && state.line === 3
    }, 'b.ts active at line 3')
  })

  test('replace all asks first, then rewrites every match on disk', async () => {
    await page.fill('.search-replacement', 'pin')
    await host.post('/__velto/test/dialog-answers', [false])
    await page.click('.search-replace-all')
    await until(async () => (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message').length === 1, 'the first box')
    assert.equal(await onDisk('a.txt'), files['a.txt'])

    await host.post('/__velto/test/dialog-answers', [true])
    await page.click('.search-replace-all')
    await until(async () => (await page.locator('.search-feedback').count()) === 1, 'the feedback line')
    assert.equal(await page.textContent('.search-feedback'), '已替换 4 处，涉及 2 个文件')
    const boxes = (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    // The counts, then the files it will change, each a line (in the order the walk met them).
    const [counts, named] = boxes.at(-1).options.message.split('\n\n')
    assert.equal(counts, '将批量替换所有搜索匹配项（4 处 · 2 个文件）。\n此操作会直接修改文件内容，请确认后继续。')
    const [heading, ...changed] = named.split('\n')
    assert.equal(heading, '将修改的文件：')
    assert.deepEqual(changed.sort(), ['a.txt (1)', 'src/b.ts (3)'])
    assert.equal(await onDisk('a.txt'), 'alpha\npin one\nthird\n')
    assert.equal(await onDisk('src/b.ts'), 'const x = 1\n// pin here\nfirst pin, second pin\n')
    assert.equal(await onDisk('.hidden/d.txt'), files['.hidden/d.txt'])
    // The search runs again and finds nothing left.
    await until(async () => (await page.locator('.search-empty').count()) === 1, 'the list after the replacement')
  })

  test('a list cut at 500 says so, and replace all names what it will change beyond the cut', async () => {
    // 130 files of 4 matches each: 520 in all, of which the list shows 500 in 125 files.
    const many = Array.from({ length: 130 }, (_, i) => `many/f${String(i).padStart(3, '0')}.txt`)
    await mkdir(path.join(ws, 'many'), { recursive: true })
    for (const rel of many) await writeFile(path.join(ws, rel), 'plenty plenty\nnone\nplenty\nplenty\n')
    await page.fill('.search-query', 'plenty')
    await until(async () => (await page.textContent('.search-count').catch(() => '')).includes('500+'), 'the cut count')
    assert.equal((await page.textContent('.search-count')).trim(), '500+ 个匹配 · 125+ 个文件')
    await page.fill('.search-replacement', 'lots')
    const boxes = async () => (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    const before = (await boxes()).length
    await host.post('/__velto/test/dialog-answers', [true])
    await page.click('.search-replace-all')
    // The line of the replacement before stays until this one starts.
    await until(async () => (await page.textContent('.search-feedback').catch(() => '')) === '已替换 520 处，涉及 130 个文件', 'the feedback line')
    assert.equal((await boxes()).length, before + 1)
    const [counts, named] = (await boxes()).at(-1).options.message.split('\n\n')
    assert.equal(counts, '将批量替换所有搜索匹配项（520 处 · 130 个文件）。\n此操作会直接修改文件内容，请确认后继续。')
    assert.deepEqual(named.split('\n').slice(1).sort(), many.map((rel) => `${rel} (4)`))
    assert.equal(await page.textContent('.search-feedback'), '已替换 520 处，涉及 130 个文件')
    assert.equal(await onDisk(many.at(-1)), 'lots lots\nnone\nlots\nlots\n')
  })

  // The settings store's own add or remove of an excluded folder, as the panel calls it.
  const excluded = (method, folder) =>
    page.evaluate(
      ([method, folder]) =>
        document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings')[method](folder),
      [method, folder],
    )

  test('an excluded folder leaves out itself only, not siblings whose names begin the same way', async () => {
    const texts = { 'ex/f.txt': 'zebra\n', 'ex-tools/f.txt': 'zebra\n', 'ex.txt': 'zebra\n' }
    for (const [rel, text] of Object.entries(texts)) {
      await mkdir(path.dirname(path.join(ws, rel)), { recursive: true })
      await writeFile(path.join(ws, rel), text)
    }
    // Excluded as the panel and go-to-file send it: the folder's path without a trailing slash.
    await excluded('addExcludedPath', path.join(ws, 'ex'))
    await page.fill('.search-query', 'zebra')
    await until(
      async () => (await page.textContent('.search-count').catch(() => '')).trim() === '2 个匹配 · 2 个文件',
      'the two siblings',
    )
    const shown = await page.locator('.result-file').evaluateAll((list) => list.map((f) => f.title))
    assert.deepEqual(shown.sort(), [path.join(ws, 'ex-tools/f.txt'), path.join(ws, 'ex.txt')])

    await page.fill('.search-replacement', 'horse')
    await host.post('/__velto/test/dialog-answers', [true])
    await page.click('.search-replace-all')
    await until(
      async () => (await page.textContent('.search-feedback').catch(() => '')) === '已替换 2 处，涉及 2 个文件',
      'the feedback line',
    )
    const boxes = (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    const [counts, named] = boxes.at(-1).options.message.split('\n\n')
    assert.equal(counts, '将批量替换所有搜索匹配项（2 处 · 2 个文件）。\n此操作会直接修改文件内容，请确认后继续。')
    assert.deepEqual(named.split('\n').slice(1).sort(), ['ex-tools/f.txt (1)', 'ex.txt (1)'])
    assert.equal(await onDisk('ex/f.txt'), 'zebra\n')
    assert.equal(await onDisk('ex-tools/f.txt'), 'horse\n')
    assert.equal(await onDisk('ex.txt'), 'horse\n')
    await excluded('removeExcludedPath', path.join(ws, 'ex'))
  })

  test('a file whose search stopped at the engine\'s limit is named under the form', async () => {
    // The first line of a.txt makes the pattern backtrack past the limit; the line after it would match.
    await mkdir(path.join(ws, 'stuck'), { recursive: true })
    await writeFile(path.join(ws, 'stuck/a.txt'), `${'x'.repeat(40)}!y\nxxy\n`)
    await writeFile(path.join(ws, 'stuck/b.txt'), 'xxy\n')
    await page.click('.option-regex')
    await page.fill('.search-query', '(x+x+)+y')
    await until(async () => (await page.locator('.search-incomplete').count()) === 1, 'the incomplete line')
    assert.equal((await page.textContent('.search-incomplete')).trim(), '1 个文件未能完整搜索')
    const title = await page.getAttribute('.search-incomplete', 'title')
    assert.ok(title.startsWith(`${path.join(ws, 'stuck/a.txt')}: `) && title.length > path.join(ws, 'stuck/a.txt').length + 2, title)
    assert.deepEqual(await page.locator('.result-file').evaluateAll((list) => list.map((f) => f.title)), [path.join(ws, 'stuck/b.txt')])
    await page.click('.option-regex')
  })

  test('a match in a 2 MB line shows a window of the line around it', async () => {
    await mkdir(path.join(ws, 'min'), { recursive: true })
    const unit = 'var a=function(b){return b+1};'
    let line = ''
    for (let i = 0; i < 500; i++) line += unit.repeat(135) + `needleCall(${i});`
    while (line.length < 2 * 1024 * 1024) line += unit
    await writeFile(path.join(ws, 'min/app.min.js'), `${line}\n`)
    await page.fill('.search-path', './min')
    await page.fill('.search-query', 'needleCall')
    await until(async () => (await page.textContent('.search-count').catch(() => '')).trim() === '500 个匹配 · 1 个文件', 'the count', 30_000)
    const rows = await page.locator('.result-text').evaluateAll((list) => list.slice(0, 3).map((r) => r.textContent))
    assert.equal(rows.length, 3)
    for (const [i, text] of rows.entries()) {
      assert.ok(text.startsWith('…') && text.endsWith('…') && text.length < 300, text)
      assert.ok(text.includes(`needleCall(${i});`), text)
    }
    await page.click('.search-path-clear')
  })

  // Up to 48 bytes come before a match in a long line's window, more than the default sidebar
  // shows beside the line number; a short line may have as much before its match too.
  test('at the default sidebar width each row shows its match whole and marked, in both themes', async () => {
    const unit = 'var a=function(b){return b+1};'
    await writeFile(path.join(ws, 'min/wide.min.js'), `${unit.repeat(60)}wideNeedle(1);${unit.repeat(60)}\n`)
    await writeFile(path.join(ws, 'min/short.js'), `${'x'.repeat(70)} wideNeedle(2);\n`)
    await page.fill('.search-path', './min')
    await page.fill('.search-query', 'wideNeedle')
    await until(async () => (await page.textContent('.search-count').catch(() => '')).trim() === '2 个匹配 · 2 个文件', 'the count', 10000)
    assert.equal(await page.$eval('.sidebar', (el) => Math.round(el.getBoundingClientRect().width)), 260)
    const rows = () =>
      page.locator('.result-row').evaluateAll((list) =>
        list.map((row) => {
          const box = row.querySelector('.result-text').getBoundingClientRect()
          const match = row.querySelector('.result-match')
          const at = match?.getBoundingClientRect()
          return {
            text: match?.textContent,
            inside: !!at && at.width > 0 && at.left >= box.left - 0.5 && at.right <= box.right + 0.5,
            // Ellipsis before the match: the text before it is wider than what it shows.
            cut: row.querySelector('.result-before').scrollWidth > row.querySelector('.result-before').clientWidth,
            marked: match ? getComputedStyle(match).backgroundColor : null,
            row: getComputedStyle(row).backgroundColor,
          }
        }),
      )
    for (const theme of ['light', 'dark']) {
      await page.evaluate((name) => {
        const settings = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings')
        settings.applyTheme(name)
      }, theme)
      const shown = await rows()
      assert.equal(shown.length, 2)
      for (const row of shown) {
        assert.equal(row.text, 'wideNeedle', theme)
        assert.ok(row.inside, `${theme}: ${row.text} in sight`)
        assert.ok(row.cut, `${theme}: the text before ${row.text} is cut`)
        assert.notEqual(row.marked, row.row, `${theme}: ${row.text} marked`)
        assert.notEqual(row.marked, 'rgba(0, 0, 0, 0)', theme)
      }
      await screenshot(opened, `e2e-search-long-line-${theme}`)
    }
    await page.evaluate(() =>
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').applyTheme('light'),
    )
    await page.click('.search-path-clear')
  })

  test('replace all leaves a binary file as it was and names it; the search still lists it', async () => {
    // The start of a TrueType font, whose glyph names hold circlemultiply.
    const font = Buffer.concat([
      Buffer.from([0, 1, 0, 0, 0, 2, 0, 0x20, 0, 1, 0, 0]),
      Buffer.from('post'), Buffer.from([0x5a, 0x3c, 0x11, 2, 0, 0, 0, 0x2c, 0, 0, 0, 0x30]),
      Buffer.from([0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 14]), Buffer.from('circlemultiply'),
      Buffer.from([10]), Buffer.from('arrowright'), Buffer.from([0, 0, 0, 0]),
    ])
    await mkdir(path.join(ws, 'glyphs/fonts'), { recursive: true })
    await writeFile(path.join(ws, 'glyphs/fonts/symbols.ttf'), font)
    await writeFile(path.join(ws, 'glyphs/notes.txt'), 'multiply the values\n')
    await page.fill('.search-path', './glyphs')
    await page.fill('.search-query', 'multiply')
    await until(async () => (await page.locator('.result-row').count()) === 2, 'a row in each file')
    await page.fill('.search-replacement', 'times')
    await host.post('/__velto/test/dialog-answers', [true])
    await page.click('.search-replace-all')
    await until(async () => (await page.locator('.search-skipped').count()) === 1, 'the line naming the binary file')
    assert.equal((await page.textContent('.search-skipped')).trim(), '1 个二进制文件未更改')
    assert.equal(await page.getAttribute('.search-skipped', 'title'), path.join(ws, 'glyphs/fonts/symbols.ttf'))
    assert.equal(await page.textContent('.search-feedback'), '已替换 1 处，涉及 1 个文件')
    const boxes = (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    assert.equal(
      boxes.at(-1).options.message,
      '将批量替换所有搜索匹配项（1 处 · 1 个文件）。\n此操作会直接修改文件内容，请确认后继续。\n\n' +
        '将修改的文件：\nglyphs/notes.txt (1)\n\n1 个二进制文件未更改\nglyphs/fonts/symbols.ttf',
    )
    assert.deepEqual(await readFile(path.join(ws, 'glyphs/fonts/symbols.ttf')), font)
    assert.equal(await onDisk('glyphs/notes.txt'), 'times the values\n')
    await until(async () => (await page.locator('.result-row').count()) === 1, 'the font still listed')
    assert.equal(await page.getAttribute('.result-file', 'title'), path.join(ws, 'glyphs/fonts/symbols.ttf'))
    await page.click('.search-path-clear')
  })

  test('files changed while the confirmation is open stop the replacement; it counts and asks again', async () => {
    await mkdir(path.join(ws, 'moving'), { recursive: true })
    await writeFile(path.join(ws, 'moving/one.txt'), 'foo foo\nfoo\n')
    await writeFile(path.join(ws, 'moving/two.txt'), 'foo\nbar foo\n')
    await page.fill('.search-path', './moving')
    await page.fill('.search-query', 'foo')
    await until(async () => (await page.textContent('.search-count').catch(() => '')).trim() === '5 个匹配 · 2 个文件', 'five matches')
    await page.fill('.search-replacement', 'baz')
    const boxes = async () => (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')
    const before = (await boxes()).length
    await host.post('/__velto/test/dialog-answers', ['hold', 'hold'])
    await page.click('.search-replace-all')
    await until(async () => (await boxes()).length === before + 1, 'the confirmation')
    assert.ok((await boxes()).at(-1).options.message.startsWith('将批量替换所有搜索匹配项（5 处 · 2 个文件）'))
    // While the user reads it, a build appends two matches and makes a new file with one.
    await writeFile(path.join(ws, 'moving/two.txt'), 'foo\nbar foo\nfoo foo\n')
    await writeFile(path.join(ws, 'moving/three.txt'), 'a new foo\n')
    await host.post('/__velto/test/dialog-release', true)
    await until(async () => (await boxes()).length === before + 2, 'the second confirmation')
    assert.equal(await onDisk('moving/one.txt'), 'foo foo\nfoo\n')
    assert.equal(await onDisk('moving/two.txt'), 'foo\nbar foo\nfoo foo\n')
    assert.equal(await page.textContent('.search-feedback'), '文件在统计后已更改（2 个），未替换任何内容')
    const [notice, counts] = (await boxes()).at(-1).options.message.split('\n\n')
    assert.equal(notice, '文件在统计后已更改（2 个），未替换任何内容')
    assert.equal(counts, '将批量替换所有搜索匹配项（8 处 · 3 个文件）。\n此操作会直接修改文件内容，请确认后继续。')
    await host.post('/__velto/test/dialog-release', true)
    await until(async () => (await page.textContent('.search-feedback')) === '已替换 8 处，涉及 3 个文件', 'the replacement')
    assert.equal(await onDisk('moving/two.txt'), 'baz\nbar baz\nbaz baz\n')
    assert.equal(await onDisk('moving/three.txt'), 'a new baz\n')
    await page.click('.search-path-clear')
  })

  test('a hook added on the settings page runs and shows its output', async () => {
    await page.click('.activity-settings')
    await page.click('[data-section="hooks"]')
    await page.waitForSelector('.hooks-section')
    // The texts speak of this system: no Explorer, and sh runs the shell commands.
    assert.equal(await page.textContent('.hooks-block[data-trigger="openFolder"] .hooks-block-desc'), '打开文件夹作为项目时执行')
    const help = await page.textContent('.hooks-doc-list')
    assert.ok(help.includes('用 sh 执行命令') && !help.includes('cmd'), help)
    await page.click('.hooks-block[data-trigger="openFolder"] .hooks-add')
    await page.fill('.hooks-name-input', 'show a.txt')
    await page.locator('.hooks-editor').click()
    await page.fill('.hooks-editor', 'let r = shell("cat a.txt", workspace_path);\n"exit " + r.code + ": " + r.stdout')
    await page.click('.hooks-run')
    await page.waitForSelector('.hooks-result.ok')
    assert.equal(await page.textContent('.hooks-result-text'), 'exit 0: alpha\npin one\nthird\n')
    await screenshot(page, 'hooks-section')

    const saved = await until(async () => {
      const answer = (await host.ipc('get_settings')).body
      const script = answer.data?.hooks?.onOpenFolder?.scripts?.[0]
      return script?.script.startsWith('let r') && script
    }, 'the saved script')
    assert.equal(saved.name, 'show a.txt')
    assert.equal(saved.enabled, true)

    await page.fill('.hooks-editor', 'missing_variable + 1')
    await page.click('.hooks-run')
    await page.waitForSelector('.hooks-result.failed')
    assert.match(await page.textContent('.hooks-result-text'), /^脚本执行失败: /)

    const imported = path.join(host.home, 'from-disk.rhai')
    await writeFile(imported, 'log("info", "imported");\n"done"\n')
    await host.post('/__velto/test/dialog-answers', [imported])
    await page.click('.hooks-import')
    await until(async () => (await page.inputValue('.hooks-editor')).startsWith('log("info"'), 'the imported text')
    const picker = (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'open').at(-1)
    assert.deepEqual(picker.options.filters, [
      { name: 'Rhai Script', extensions: ['rhai', 'txt', 'js', 'ts'] },
      { name: 'All Files', extensions: ['*'] },
    ])
    await until(async () => {
      const answer = (await host.ipc('get_settings')).body
      return answer.data.hooks.onOpenFolder.scripts[0].script === 'log("info", "imported");\n"done"\n'
    }, 'the imported text saved')

    await page.click('.hooks-back')
    const row = page.locator('.hooks-block[data-trigger="openFolder"] .hooks-script-row')
    assert.equal(await row.locator('.hooks-script-name').textContent(), 'show a.txt')
    // The preview stays on one line.
    assert.equal(await row.locator('.hooks-script-preview').innerText(), 'log("info", "imported"); "done"')
    await screenshot(page, 'hooks-list')
    assert.deepEqual(opened.consoleErrors, [])
  })

  test('the start-up examples name this system\'s folders and shell, and run', async () => {
    if ((await page.locator('.hooks-back').count()) > 0) await page.click('.hooks-back')
    await page.click('.hooks-block[data-trigger="appStart"] .hooks-add')
    await page.click('.hooks-example-sound')
    const sound = await page.inputValue('.hooks-editor')
    assert.ok(sound.includes('app_data_dir + "/voice"') && sound.includes('~/.local/share/Velto/voice'), sound)
    assert.ok(sound.includes('play_sound("/home/me/Music/my.mp3")'), sound)
    assert.ok(!/%LOCALAPPDATA%|C:\\/.test(sound), sound)
    await page.click('.hooks-example-log')
    assert.match(await page.inputValue('.hooks-editor'), /命令由 sh 执行/)
    await page.click('.hooks-run')
    await page.waitForSelector('.hooks-result.ok')
    assert.equal(await page.textContent('.hooks-result-text'), '运行成功')
    assert.deepEqual(opened.consoleErrors, [])
  })
})
