import { createI18n } from 'vue-i18n'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { precompileMessages } from './precompile'
import enUS from './en-US'
import zhCN from './zh-CN'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Array<[string, string]> {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'string' ? [[`${prefix}${k}`, v] as [string, string]] : flatten(v, `${prefix}${k}.`),
  )
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('message tables', () => {
  const en = flatten(enUS as Tree)
  const zh = flatten(zhCN as Tree)

  it('hold the same keys in the same order', () => {
    expect(zh.map(([k]) => k)).toEqual(en.map(([k]) => k))
  })

  it('give every text in both languages, with the same placeholders', () => {
    const zhText = new Map(zh)
    const mismatched = en.filter(([key, text]) => {
      const other = zhText.get(key) ?? ''
      return other === '' || text === '' || placeholders(other).join() !== placeholders(text).join()
    })
    expect(mismatched.map(([key]) => key)).toEqual([])
  })

  // The build ships the tables compiled; each message must read as the translator reads its text.
  it.each([
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ])('read the same compiled by the build, in %s', (locale, table) => {
    const values = {
      ahead: 2,
      behind: 3,
      cls: 'Main',
      cores: 8,
      count: 5,
      error: 'boom',
      files: 4,
      from: 'a',
      key: 'k',
      kinds: 'x, y',
      line: 7,
      list: 'l',
      matches: 9,
      max: 10,
      message: 'm',
      minutes: 1,
      min: 0,
      name: 'n',
      path: '/p',
      section: 's',
      shell: 'bash',
      to: 'b',
    }
    const translator = (messages: unknown) => {
      const options = {
        legacy: false,
        locale,
        messages: { [locale]: messages },
        missingWarn: false,
        fallbackWarn: false,
      }
      return createI18n(options as never).global as unknown as { t: (key: string, values: object) => string }
    }
    const asText = translator(table)
    const compiled = translator(precompileMessages(table as Tree, locale))
    const differing = flatten(table as Tree).filter(([key]) => compiled.t(key, values) !== asText.t(key, values))
    expect(differing.map(([key]) => key)).toEqual([])
    expect(compiled.t('common.save', {})).toBe(asText.t('common.save', {}))
  })
})

describe('translators', () => {
  afterEach(() => {
    localStorage.clear()
    vi.resetModules()
    vi.unstubAllGlobals()
  })

  async function load() {
    return import('./index')
  }

  it.each([
    [null, 'zh-CN', '清空日志'],
    ['en-US', 'en-US', 'Clear Log'],
    ['zh-CN', 'zh-CN', '清空日志'],
    // A code without a table falls back to English.
    ['fr-FR', 'fr-FR', 'Clear Log'],
  ])('stored language %s gives %s', async (stored, locale, text) => {
    if (stored) localStorage.setItem('velto_language', stored)
    const { i18n } = await load()
    expect(i18n.global.locale.value).toBe(locale)
    expect(i18n.global.t('log.clear')).toBe(text)
  })

  it('switches at once and remembers the choice', async () => {
    const { i18n, setLanguage } = await load()
    setLanguage('en-US')
    expect(i18n.global.t('common.cancel')).toBe('Cancel')
    expect(localStorage.getItem('velto_language')).toBe('en-US')
    setLanguage('zh-CN')
    expect(i18n.global.t('common.cancel')).toBe('取消')
  })

  it('fills placeholders, leaves a missing one empty, shows "@" and keeps paragraphs', async () => {
    const { i18n, setLanguage } = await load()
    setLanguage('en-US')
    const t = i18n.global.t
    expect(t('statusbar.memDetail', { cores: 8 })).toBe('Memory Details (8 cores)')
    expect(t('gitPanel.branchSplitTip', { ahead: 2 })).toBe('Ahead by 2 commit(s), behind by  commit(s)')
    expect(t('runButton.pomNoteNone')).toBe(
      'No @SpringBootApplication entry found; -f targeting this pom may not start',
    )
    expect(t('update.installConfirmMessage').split('\n\n')).toHaveLength(2)
    expect(t('no.such.key')).toBe('no.such.key')
  })

  // Code outside components speaks the interface language too, whatever the web view reports.
  it.each([
    ['en-US', 'zh-CN', '未检测到 Git，请先安装 Git'],
    ['zh-CN', 'en-US', 'Git not detected. Please install Git.'],
    [undefined, 'en-US', 'Git not detected. Please install Git.'],
  ])('translate follows the interface (%s reported, %s chosen)', async (reported, chosen, text) => {
    vi.stubGlobal('navigator', { language: reported })
    localStorage.setItem('velto_language', chosen)
    const { translate, setLanguage } = await load()
    expect(translate('gitPanel.gitMissing')).toBe(text)
    setLanguage(chosen === 'en-US' ? 'zh-CN' : 'en-US')
    expect(translate('gitPanel.gitMissing')).not.toBe(text)
  })
})
