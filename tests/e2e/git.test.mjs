// The Git panel and the diff editor against a real repository in a temp folder: the changes are
// listed, one file is committed with a message (checked with git log on disk), a diff tab shows
// both sides, a hunk is put back and saved, and an untracked file is discarded after a confirmation;
// a merge stopped at a conflict, marked, refused while unresolved and committed once resolved; and
// a repository with a filter of its own, noted until the user trusts it.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readlinkSync, realpathSync } from 'node:fs'
import { appendFile, mkdir, readdir, readFile, rm, utimes, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { commitAll, openPage, screenshot, startHost, waitFor as until } from './harness.mjs'

// Three hunks: line 2 changed, line 4 deleted, a line added at the end.
const APP_HEAD = 'const a = 1\nconst b = 2\nconst c = 3\nconst d = 4\nconst e = 5\n'
const APP_WORK = 'const a = 1\nconst b = 20\nconst c = 3\nconst e = 5\nconst f = 6\n'

// A host and a page with the Git panel open on a repository of the suite's own, made by
// `make(repo, git)` in a folder named `name` of the host's home.
function gitPanelSuite(name, make, { env } = {}) {
  const suite = { host: null, opened: null, repo: '' }
  const page = () => suite.opened.page
  Object.assign(suite, {
    page,
    git: (...args) => execFileSync('git', args, { cwd: suite.repo, encoding: 'utf8' }),
    row: (rel) => page().locator(`.git-row[data-path="${rel}"]`),
    rowPaths: () => page().$$eval('.git-row', (rows) => rows.map((r) => r.getAttribute('data-path'))),
    openWorkspace: (dir) =>
      page().evaluate(async (folder) => {
        const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
        await store.openWorkspace(folder)
      }, dir),
  })
  before(async () => {
    suite.host = await startHost({ env })
    suite.repo = path.join(suite.host.home, name)
    await mkdir(suite.repo, { recursive: true })
    await make(suite.repo, suite.git)
    suite.opened = await openPage(suite.host)
    await page().setViewportSize({ width: 1280, height: 760 })
    await suite.openWorkspace(suite.repo)
    await page().click('.activity-git')
  })
  after(async () => {
    await suite.opened?.close()
    await suite.host?.stop()
  })
  return suite
}

describe('git panel', () => {
  const suite = gitPanelSuite('repo', async (repo) => {
    await mkdir(path.join(repo, 'src'), { recursive: true })
    await writeFile(path.join(repo, 'src', 'app.ts'), APP_HEAD)
    await writeFile(path.join(repo, 'notes.txt'), 'one\ntwo\n')
    commitAll(repo)
    await writeFile(path.join(repo, 'src', 'app.ts'), APP_WORK)
    await writeFile(path.join(repo, 'notes.txt'), 'one\ntwo\nthree\n')
    await writeFile(path.join(repo, 'scratch.txt'), 'throwaway\n')
  })
  const { page, git, row, rowPaths, openWorkspace } = suite

  test('lists the changes under the branch, folders collapsed and before files', async () => {
    await page().waitForSelector('.git-row')
    assert.equal((await page().textContent('.git-branch')).trim(), 'main')
    assert.deepEqual(await rowPaths(), ['src', 'notes.txt', 'scratch.txt'])
    assert.equal((await page().textContent('.git-summary')).trim(), '3 个变更')
    await row('src').click()
    assert.deepEqual(await rowPaths(), ['src', 'src/app.ts', 'notes.txt', 'scratch.txt'])
    assert.equal((await row('scratch.txt').locator('.git-badge').textContent()).trim(), '?')
    assert.equal((await row('notes.txt').locator('.git-badge').textContent()).trim(), 'M')
    await screenshot(suite.opened, 'e2e-git-panel')
  })

  test('commits the one selected file with the message typed', async () => {
    await row('notes.txt').locator('.git-check').check()
    assert.equal(await page().isDisabled('.git-commit-btn'), false)
    await page().fill('.git-commit-input', 'Add the third note')
    await page().click('.git-commit-btn')
    await until(() => git('log', '-1', '--format=%s').trim() === 'Add the third note', 'the commit on disk')
    assert.deepEqual(git('show', '--name-only', '--format=', 'HEAD').trim().split('\n'), ['notes.txt'])
    await until(async () => !(await rowPaths()).includes('notes.txt'), 'notes.txt to leave the list')
    assert.equal(await page().inputValue('.git-commit-input'), '')
    assert.equal(await page().isDisabled('.git-commit-btn'), true)
    // The rest stays changed and uncommitted.
    assert.match(git('status', '--porcelain'), /^ M src\/app\.ts$/m)
  })

  test('opens a diff tab with the committed text on the left and the working text on the right', async () => {
    await row('src/app.ts').locator('.git-name').click()
    await page().waitForSelector('.diff-editor .diff-pane-modified .cm-content')
    const left = await page().textContent('.diff-pane-original .cm-content')
    const right = await page().textContent('.diff-pane-modified .cm-content')
    assert.match(left, /const b = 2(?!0)/)
    assert.ok(left.includes('const d = 4') && !left.includes('const f = 6'))
    assert.ok(right.includes('const b = 20') && right.includes('const f = 6') && !right.includes('const d = 4'))
    assert.equal((await page().textContent('.diff-count')).trim(), '3 处差异')
    assert.equal(await page().locator('.diff-pane-original .diff-line-modified').count(), 1)
    assert.equal(await page().locator('.diff-pane-original .diff-line-removed').count(), 1)
    assert.equal(await page().locator('.diff-pane-modified .diff-line-added').count(), 1)
    assert.equal(await page().locator('.diff-pane-modified .diff-char-added').first().textContent(), '0')
    // Each side has a spacer facing the lines only the other side has, so both panes stay level.
    assert.equal(await page().locator('.diff-pane-original .diff-ghost-spacer').count(), 1)
    assert.equal(await page().locator('.diff-pane-modified .diff-ghost-spacer').count(), 1)
    const top = async (selector, n) => (await page().locator(selector).nth(n).boundingBox()).y
    assert.ok(Math.abs((await top('.diff-pane-original .cm-line', 4)) - (await top('.diff-pane-modified .cm-line', 3))) < 1, 'e = 5 level on both sides')
    // The deleted line's button sits beside the working line it goes back after (line 3).
    const button = await page().locator('.hunk-revert-btn').nth(1).boundingBox()
    const line3 = await page().locator('.diff-pane-modified .cm-line').nth(2).boundingBox()
    assert.ok(button.y >= line3.y - 1 && button.y + button.height <= line3.y + line3.height + 1)
    const tab = await page().evaluate(() => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      return { id: store.activeTab.id, kind: store.activeTab.kind }
    })
    assert.deepEqual(tab, { id: `special:diff:${suite.repo}/src/app.ts`, kind: 'diff' })
    await screenshot(suite.opened, 'e2e-git-diff')

    // A change of the white-space mode builds the panes again, here in the dark theme.
    await page().evaluate(() => document.documentElement.classList.add('dark'))
    await page().selectOption('.diff-ws-select', 'trim')
    await page().waitForSelector('.diff-pane-modified .cm-editor')
    assert.equal((await page().textContent('.diff-count')).trim(), '3 处差异')
    await screenshot(suite.opened, 'e2e-git-diff-dark')
    await page().evaluate(() => document.documentElement.classList.remove('dark'))
    await page().selectOption('.diff-ws-select', 'none')
  })

  test('looking at the diff ticked the file: the commit button counts it and its tooltip names it', async () => {
    assert.equal(await row('src/app.ts').locator('.git-check').isChecked(), true)
    assert.equal((await page().textContent('.git-commit-btn')).trim(), 'Commit (1)')
    assert.equal(await page().getAttribute('.git-commit-btn', 'title'), '将提交以下 1 个文件：\nsrc/app.ts')
    await row('scratch.txt').locator('.git-check').check()
    assert.equal((await page().textContent('.git-commit-btn')).trim(), 'Commit (2)')
    assert.equal(await page().getAttribute('.git-commit-btn', 'title'), '将提交以下 2 个文件：\nsrc/app.ts\nscratch.txt')
    await row('scratch.txt').locator('.git-check').uncheck()
  })

  test('putting every hunk back and saving restores the committed file on disk', async () => {
    for (let left = 3; left > 0; left--) {
      await page().locator('.hunk-revert-btn').first().click()
      await until(async () => (await page().locator('.hunk-revert-btn').count()) === left - 1, 'one hunk fewer')
    }
    assert.equal(await page().locator('.diff-count').count(), 0)
    await page().click('.diff-save')
    await page().waitForSelector('.diff-save-status:not(.error)')
    assert.equal(await readFile(path.join(suite.repo, 'src', 'app.ts'), 'utf8'), APP_HEAD)
    await page().click('.git-refresh')
    await until(async () => !(await rowPaths()).includes('src/app.ts'), 'app.ts to leave the list')
  })

  test('discarding an untracked file asks first, then deletes it', async () => {
    await row('scratch.txt').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().waitForSelector('.confirm-box')
    assert.match(await page().textContent('.confirm-message'), /scratch\.txt/)
    await page().click('.confirm-cancel')
    assert.ok(existsSync(path.join(suite.repo, 'scratch.txt')))
    // Enter presses Cancel, the button that loses nothing.
    await row('scratch.txt').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().waitForSelector('.confirm-box')
    await page().keyboard.press('Enter')
    await page().waitForSelector('.confirm-box', { state: 'detached' })
    await page().waitForTimeout(300)
    assert.ok(existsSync(path.join(suite.repo, 'scratch.txt')), 'Enter discarded the file')

    await row('scratch.txt').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().click('.confirm-ok')
    await until(() => !existsSync(path.join(suite.repo, 'scratch.txt')), 'scratch.txt to be deleted')
    await page().waitForSelector('.git-empty')
    assert.deepEqual(suite.opened.consoleErrors, [])
  })

  test('a workspace below the top diffs the file where it is; a vanished one is reported as gone', async () => {
    await writeFile(path.join(suite.repo, 'src', 'app.ts'), APP_WORK)
    await openWorkspace(path.join(suite.repo, 'src'))
    await until(async () => (await rowPaths()).includes('src'), 'the change listed from the sub-folder')
    if (!(await rowPaths()).includes('src/app.ts')) await row('src').click()
    await row('src/app.ts').locator('.git-name').click()
    await page().waitForSelector('.diff-editor .diff-pane-modified .cm-content')
    const right = await page().textContent('.diff-pane-modified .cm-content')
    assert.ok(right.includes('const b = 20') && right.includes('const f = 6'), right)
    assert.equal((await page().textContent('.diff-count')).trim(), '3 处差异')
    const id = await page().evaluate(
      () => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor').activeTab.id,
    )
    assert.equal(id, `special:diff:${suite.repo}/src/app.ts`)

    const gone = path.join(suite.repo, 'gone')
    await mkdir(gone)
    await openWorkspace(gone)
    await rm(gone, { recursive: true })
    await page().click('.git-refresh')
    const shown = await until(() => page().textContent('.git-error').catch(() => ''), 'the failure text')
    assert.ok(['The project folder no longer exists', '项目文件夹已不存在'].includes(shown.trim()), shown)
  })
})

// A repository whose own configuration encrypts its .txt files with a filter: the panel says its
// status may differ from Git's until the user trusts it, and then shows what Git shows. The host
// ends by SIGTERM and leaves nothing of its queries in its temporary folder.
// Git lists an untracked folder that holds a repository as one entry ("vendor/lib/"); discarding it
// deletes that repository with all its commits, so the question says so before anything goes.
describe('git panel with a repository inside an untracked folder', () => {
  const suite = gitPanelSuite('outer', async (repo) => {
    await writeFile(path.join(repo, 'readme.txt'), 'outer\n')
    commitAll(repo)
    const inner = path.join(repo, 'vendor', 'lib')
    await mkdir(inner, { recursive: true })
    await writeFile(path.join(inner, 'work.txt'), 'never pushed\n')
    commitAll(inner)
  })
  const { page, row } = suite
  const innerLog = () =>
    execFileSync('git', ['log', '--format=%s'], { cwd: path.join(suite.repo, 'vendor', 'lib'), encoding: 'utf8' }).trim()

  for (const [what, open] of [
    ['the folder above it', async () => row('vendor').click({ button: 'right' })],
    [
      'the repository itself',
      async () => {
        if (!(await row('vendor/lib/').count())) await row('vendor').click()
        await row('vendor/lib/').click({ button: 'right' })
      },
    ],
  ]) {
    test(`discarding ${what} names the repository and its history, and Cancel is the default`, async () => {
      await page().waitForSelector('.git-row')
      await open()
      await page().click('.context-menu-item')
      const dialog = page().locator('.confirm-box')
      await dialog.waitFor()
      const warning = (await dialog.locator('.confirm-warning').textContent()).trim()
      assert.match(warning, /vendor\/lib/)
      assert.match(warning, /Git 仓库|Git repository/)
      assert.match(warning, /历史|history/)
      assert.match(warning, /未推送|never pushed/)
      assert.equal(await page().evaluate(() => document.activeElement?.dataset.choice), 'cancel')
      await page().keyboard.press('Enter')
      await dialog.waitFor({ state: 'detached' })
      assert.equal(innerLog(), 'first')
    })
  }

  test('an untracked file beside it gets no such warning; confirming still discards the repository', async () => {
    await writeFile(path.join(suite.repo, 'scratch.txt'), 'throwaway\n')
    await page().click('.git-refresh')
    await until(async () => (await row('scratch.txt').count()) === 1, 'scratch.txt listed')
    await row('scratch.txt').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().waitForSelector('.confirm-box')
    assert.equal(await page().locator('.confirm-warning').count(), 0)
    await page().click('.confirm-cancel')

    await row('vendor').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().click('.confirm-ok')
    await until(() => !existsSync(path.join(suite.repo, 'vendor', 'lib')), 'the nested repository to be discarded')
    assert.deepEqual(suite.opened.consoleErrors, [])
  })
})

describe('git panel on a repository with a filter of its own', () => {
  const temp = mkdtempSync(path.join(tmpdir(), 'velto-e2e-tmp-'))
  const suite = gitPanelSuite(
    'crypt',
    async (repo, git) => {
      const rot13 = path.join(repo, '..', 'rot13.sh')
      await writeFile(rot13, "#!/bin/sh\nexec tr 'a-z' 'n-za-m'\n", { mode: 0o755 })
      await writeFile(path.join(repo, '.gitattributes'), '*.txt filter=enc\n')
      await writeFile(path.join(repo, 'secret.txt'), 'hello\n')
      git('init', '-q', '-b', 'main')
      git('config', 'filter.enc.clean', rot13)
      git('config', 'filter.enc.smudge', rot13)
      commitAll(repo)
      // Unchanged, but newer than the index knows: only the filter tells it is clean.
      await utimes(path.join(repo, 'secret.txt'), new Date(), new Date(Date.now() + 3_600_000))
    },
    { env: { TMPDIR: temp } },
  )
  const { page, row } = suite
  after(() => rm(temp, { recursive: true, force: true }))

  test('says the filters were not run, and after the trust shows the file clean as Git does', async () => {
    await page().waitForSelector('.git-untrusted')
    assert.equal(
      (await page().textContent('.git-untrusted-filters')).trim(),
      '由于未运行仓库自身的过滤器，此处的状态可能与 Git 显示的不同。',
    )
    assert.equal(await row('secret.txt').count(), 1)
    await page().click('.git-trust')
    assert.ok((await page().textContent('.confirm-message')).includes(suite.repo))
    await page().click('.confirm-ok')
    await page().waitForSelector('.git-empty')
    assert.equal(await page().locator('.git-untrusted').count(), 0)
    const settings = await suite.host.ipc('get_settings', {})
    // The repository itself is kept, as the native side named it: its work tree among the rest.
    const kept = settings.body.data.trustedRepositories
    assert.equal(kept.length, 1)
    assert.equal(JSON.parse(kept[0]).workTree, realpathSync(suite.repo))
  })

  test('a host ended by SIGTERM leaves no override folder in its temporary folder', async () => {
    // An untrusted copy, so that the queries make overrides once more before the end.
    const copy = path.join(suite.host.home, 'copy')
    execFileSync('cp', ['-a', suite.repo, copy])
    const status = await suite.host.ipc('git_status', { args: { repo_path: copy } })
    assert.equal(status.body.ok, true)
    assert.deepEqual(
      status.body.data.map((e) => e.path),
      ['secret.txt'],
    )
    await suite.opened.close()
    suite.opened = null
    await suite.host.stop()
    suite.host = null
    assert.deepEqual((await readdir(temp)).filter((name) => name.startsWith('velto-git-')), [])
  })
})

// A merge stopped at a conflict: the file is marked, the commit names it while it still holds the
// markers, a file added meanwhile is discarded after the confirmation, and once the conflict is
// resolved the commit concludes the merge.
describe('git panel during a merge', () => {
  const suite = gitPanelSuite('merge', async (repo, git) => {
    await writeFile(path.join(repo, 'both.txt'), 'base\n')
    commitAll(repo)
    git('checkout', '-q', '-b', 'other')
    await writeFile(path.join(repo, 'both.txt'), 'theirs\n')
    git('commit', '-q', '-am', 'theirs')
    git('checkout', '-q', 'main')
    await writeFile(path.join(repo, 'both.txt'), 'ours\n')
    git('commit', '-q', '-am', 'ours')
    assert.throws(() => execFileSync('git', ['merge', '-q', 'other'], { cwd: repo, stdio: 'ignore' }))
    await writeFile(path.join(repo, 'extra.txt'), 'added during the merge\n')
    git('add', 'extra.txt')
  })
  const { page, git, row, rowPaths } = suite

  test('marks the conflict and will not commit the file while it holds the markers', async () => {
    await page().waitForSelector('.git-row')
    assert.deepEqual(await rowPaths(), ['both.txt', 'extra.txt'])
    assert.equal((await row('both.txt').locator('.git-badge').textContent()).trim(), 'U')
    assert.equal((await row('both.txt').locator('.git-conflict').textContent()).trim(), '冲突')
    assert.equal(await row('extra.txt').locator('.git-conflict').count(), 0)
    await screenshot(suite.opened, 'e2e-git-conflict')

    await row('both.txt').locator('.git-check').check()
    await page().click('.git-commit-btn')
    // Texts made outside components follow the web view's language.
    const shown = (await page().waitForSelector('.git-error').then((e) => e.textContent())).trim()
    assert.ok(['以下文件仍有冲突标记：both.txt', 'These files still hold conflict markers: both.txt'].includes(shown), shown)
    assert.match(git('status', '--porcelain'), /^UU both\.txt$/m)
  })

  // Git concludes a merge with the whole index: extra.txt goes in untouched by any tick.
  test('says a merge is under way and lists what the commit takes; a refused commit keeps list, ticks and message', async () => {
    const note = page().locator('.git-operation')
    await note.waitFor()
    assert.equal((await note.locator('.git-operation-note').textContent()).trim(), '正在合并：此提交将完成合并，并包含所有已暂存的文件，无论是否勾选。')
    assert.deepEqual(await note.locator('li').allTextContents(), ['both.txt', 'extra.txt'])
    assert.equal(await row('extra.txt').locator('.git-check').isChecked(), false)
    assert.equal((await page().textContent('.git-commit-btn')).trim(), 'Commit (2)')
    assert.equal(await page().getAttribute('.git-commit-btn', 'title'), '将提交以下 2 个文件：\nboth.txt\nextra.txt')

    await page().fill('.git-commit-input', 'Merge other, kept')
    await page().click('.git-commit-btn')
    await until(async () => (await page().locator('.git-error').count()) === 1 && !(await page().isDisabled('.git-commit-btn')), 'the refusal')
    assert.deepEqual(await rowPaths(), ['both.txt', 'extra.txt'])
    assert.equal(await row('both.txt').locator('.git-check').isChecked(), true)
    assert.equal(await page().inputValue('.git-commit-input'), 'Merge other, kept')
    assert.deepEqual(await note.locator('li').allTextContents(), ['both.txt', 'extra.txt'])
    // The error stands above the list it is about.
    const [error, list] = await Promise.all([page().locator('.git-error').boundingBox(), page().locator('.git-tree').boundingBox()])
    assert.ok(error.y + error.height <= list.y, 'the error above the list')
    await page().fill('.git-commit-input', '')
  })

  test('discards the file added during the merge', async () => {
    await page().click('.git-refresh')
    await row('extra.txt').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().click('.confirm-ok')
    await until(() => !existsSync(path.join(suite.repo, 'extra.txt')), 'extra.txt to be removed')
    await until(async () => !(await rowPaths()).includes('extra.txt'), 'extra.txt to leave the list')
    assert.doesNotMatch(git('status', '--porcelain'), /extra\.txt/)
  })

  test('commits the merge once the conflict is resolved', async () => {
    await writeFile(path.join(suite.repo, 'both.txt'), 'ours and theirs\n')
    await page().click('.git-refresh')
    await until(async () => (await rowPaths()).includes('both.txt'), 'both.txt listed')
    if (!(await row('both.txt').locator('.git-check').isChecked())) await row('both.txt').locator('.git-check').check()
    await page().fill('.git-commit-input', 'Merge other')
    await page().click('.git-commit-btn')
    await until(() => git('log', '-1', '--format=%s').trim() === 'Merge other', 'the merge commit')
    assert.equal(git('rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').length, 3)
    assert.equal(git('status', '--porcelain'), '')
    await page().waitForSelector('.git-empty')
    assert.deepEqual(suite.opened.consoleErrors, [])
  })
})

// The processes whose working folder is `folder` (or was, before it was removed).
function runningIn(folder) {
  const found = []
  for (const pid of readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name))) {
    try {
      const cwd = readlinkSync(`/proc/${pid}/cwd`)
      if (cwd === folder || cwd === `${folder} (deleted)`) found.push(pid)
    } catch {
      // gone meanwhile, or not ours to look at
    }
  }
  return found
}

// A folder whose own configuration has Git read its own output pipe, so that every Git run in
// it waits: while its status hangs, a status of another repository and a file command answer,
// and once the host has ended, no process of that Git run is left.
describe('git queries in a folder whose configuration hangs them', () => {
  test('hold up nothing else, and end with the host', async () => {
    const host = await startHost()
    try {
      const hanging = path.join(host.home, 'hanging')
      const other = path.join(host.home, 'other')
      for (const dir of [hanging, other]) {
        await mkdir(dir, { recursive: true })
        execFileSync('git', ['init', '-q'], { cwd: dir })
      }
      await appendFile(path.join(hanging, '.git', 'config'), '[include]\n\tpath = /proc/self/fd/1\n')
      await writeFile(path.join(other, 'new.txt'), 'n\n')
      const real = realpathSync(hanging)
      const stuck = host.ipc('git_status', { args: { repo_path: hanging } }).catch(() => null)
      await until(() => runningIn(real).length > 0, 'a Git run in the hanging folder', 30_000)
      const status = await host.ipc('git_status', { args: { repo_path: other } })
      assert.equal(status.body.ok, true, JSON.stringify(status.body))
      assert.deepEqual(
        status.body.data.map((e) => e.path),
        ['new.txt'],
      )
      const read = await host.ipc('read_file', { args: { path: path.join(other, 'new.txt') } })
      assert.equal(read.body.ok, true, JSON.stringify(read.body))
      assert.ok(runningIn(real).length > 0, 'the hanging status still runs')
      await host.stop()
      await stuck
      await until(() => runningIn(real).length === 0, 'no Git process left after the host', 30_000)
    } finally {
      await host.stop()
    }
  })
})

// On this platform "\" is a character of a name: `back\slash.txt` is a file at the top, not a file
// in the folder "back", and discarding that folder restores only what lies below "back/".
describe('git panel with a back slash in a file name', () => {
  const suite = gitPanelSuite('slashes', async (repo) => {
    await mkdir(path.join(repo, 'back', 'slash'), { recursive: true })
    await writeFile(path.join(repo, 'back\\slash.txt'), 'named\n')
    await writeFile(path.join(repo, 'back', 'slash', 'real.txt'), 'real\n')
    commitAll(repo)
    await writeFile(path.join(repo, 'back\\slash.txt'), 'named, changed\n')
    await writeFile(path.join(repo, 'back', 'slash', 'real.txt'), 'real, changed\n')
  })
  const { page, row, rowPaths } = suite
  const cssRow = (rel) => row(rel.replace(/\\/g, '\\\\'))

  test('lists the file beside the folder and discards only what the folder holds', async () => {
    await page().waitForSelector('.git-row')
    assert.deepEqual(await rowPaths(), ['back', 'back\\slash.txt'])
    await row('back').click()
    await until(async () => (await rowPaths()).includes('back/slash'), 'the folder opened')
    assert.deepEqual(await rowPaths(), ['back', 'back/slash', 'back\\slash.txt'])
    assert.equal(await cssRow('back\\slash.txt').count(), 1)

    await row('back').click({ button: 'right' })
    await page().click('.context-menu-item')
    await page().waitForSelector('.confirm-box')
    assert.match(await page().textContent('.confirm-message'), /1/)
    await page().click('.confirm-ok')
    const real = path.join(suite.repo, 'back', 'slash', 'real.txt')
    // Git writes the file again in its place: a read in between finds no file.
    await until(
      async () => (await readFile(real, 'utf8').catch(() => null)) === 'real\n',
      'back/slash/real.txt restored',
    )
    await until(async () => (await rowPaths()).join() === 'back\\slash.txt', 'only the named file left in the list')
    assert.equal(await readFile(path.join(suite.repo, 'back\\slash.txt'), 'utf8'), 'named, changed\n')
    assert.deepEqual(suite.opened.consoleErrors, [])
  })
})
