import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { createInterfaceTranslator, i18n, translate } from '../i18n'
import { api } from '../ipc'
import { useTransport, type Transport } from '../shell'
import { useSettingsStore } from './settings'
import { manifestAddress, useUpdateStore } from './update'

// The server the build names; each test may change it.
const SERVER = 'https://updates.example.test'
const built = vi.hoisted(() => ({ server: '' }))
vi.mock('./updateServer', () => ({
  get UPDATE_SERVER() {
    return built.server
  },
}))
import { recordClick } from '../components/settings/aboutClicks'
import { installerFileName } from '../components/update/updateFormat'
import UpdateDialog from '../components/update/UpdateDialog.vue'

let calls: Array<{ cmd: string; args: Record<string, unknown> }>
let handlers: Record<string, (args: Record<string, unknown>) => unknown>
const boxes = () => calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args.message)

beforeEach(() => {
  built.server = SERVER
  setActivePinia(createPinia())
  calls = []
  handlers = { get_build_hash: () => ({ ok: true, data: 'abcd1234' }) }
  const fake: Transport = {
    kind: 'http',
    call: async (cmd, payload) => {
      const p = payload as { args?: Record<string, unknown> } & Record<string, unknown>
      const args = p.args ?? p
      calls.push({ cmd, args })
      const h = handlers[cmd]
      return h ? h(args) : { ok: true, data: null }
    },
    subscribe: async () => {},
    unsubscribe: () => {},
    fileUrl: (x) => x,
  }
  useTransport(fake)
})
afterEach(() => useTransport(null))

const newer = { has_update: true, current_version: '0.3.0', version: '0.3.1', pub_date: '', notes: '', file_size: 0 }
const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('update store', () => {
  it.each([
    {
      name: 'silent, new version',
      manual: false,
      skipped: '',
      answer: { ok: true, data: newer },
      dialog: true,
      box: [],
    },
    {
      name: 'silent, skipped version',
      manual: false,
      skipped: '0.3.1',
      answer: { ok: true, data: newer },
      dialog: false,
      box: [],
    },
    {
      name: 'manual, skipped version',
      manual: true,
      skipped: '0.3.1',
      answer: { ok: true, data: newer },
      dialog: true,
      box: [],
    },
    {
      name: 'silent, up to date',
      manual: false,
      skipped: '',
      answer: { ok: true, data: { ...newer, has_update: false } },
      dialog: false,
      box: [],
    },
    {
      name: 'manual, up to date',
      manual: true,
      skipped: '',
      answer: { ok: true, data: { ...newer, has_update: false } },
      dialog: false,
      box: ['当前已是最新版本'],
    },
    {
      name: 'silent failure',
      manual: false,
      skipped: '',
      answer: { ok: false, error: { code: 'NETWORK_ERROR', message: 'refused' } },
      dialog: false,
      box: [],
    },
    {
      name: 'manual failure',
      manual: true,
      skipped: '',
      answer: { ok: false, error: { code: 'NETWORK_ERROR', message: 'refused' } },
      dialog: false,
      box: ['检查更新失败: refused'],
    },
    {
      name: 'manual failure without text',
      manual: true,
      skipped: '',
      answer: { ok: false },
      dialog: false,
      box: ['检查更新失败: 未知错误'],
    },
  ])('$name', async ({ manual, skipped, answer, dialog, box }) => {
    handlers.check_update = () => answer
    useSettingsStore().skippedVersion = skipped
    const store = useUpdateStore()
    await store.checkForUpdates(manual)
    await flush()
    expect(store.dialogVisible).toBe(dialog)
    expect(boxes()).toEqual(box)
    expect(store.checking).toBe(false)
  })

  // The failure is worded from the page's own tables in the interface language, the box around it too.
  it.each([
    ['zh-CN', '检查更新失败: 只允许 HTTPS 地址: http://u.test/x.json', '当前已是最新版本'],
    [
      'en-US',
      'Check for updates failed: Only HTTPS addresses are allowed: http://u.test/x.json',
      'You are already on the latest version',
    ],
  ])('words a keyed failure and the up-to-date box in %s', async (language, failed, upToDate) => {
    i18n.global.locale.value = language as typeof i18n.global.locale.value
    try {
      handlers.check_update = () => ({
        ok: false,
        error: {
          code: 'UPDATE_ERROR',
          message: 'only HTTPS addresses are allowed: http://u.test/x.json',
          key: 'ADDRESS_NOT_HTTPS',
          params: { address: 'http://u.test/x.json' },
        },
      })
      const store = useUpdateStore()
      await store.checkForUpdates(true)
      handlers.check_update = () => ({ ok: true, data: { ...newer, has_update: false } })
      await store.checkForUpdates(true)
      await flush()
      expect(boxes()).toEqual([failed, upToDate])
    } finally {
      i18n.global.locale.value = 'zh-CN'
    }
  })

  it('a check that throws is a warning, and a message box only when asked for', async () => {
    vi.spyOn(api.update, 'check').mockRejectedValue('gone')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = useUpdateStore()
    await store.checkForUpdates(false)
    await store.checkForUpdates(true)
    await flush()
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[Update] Check failed:', '[Update] Check failed:'])
    expect(error).not.toHaveBeenCalled()
    expect(boxes()).toEqual(['检查更新失败: gone'])
    expect(store.checking).toBe(false)
  })

  it('sends the build hash and picks the manifest: test mode beats the settings address', async () => {
    handlers.check_update = () => ({ ok: true, data: { ...newer, has_update: false } })
    const store = useUpdateStore()
    const settings = useSettingsStore()
    await store.checkForUpdates(false)
    settings.updateUrl = 'http://127.0.0.1:1/custom.json'
    await store.checkForUpdates(false)
    store.setTestMode(true)
    await store.checkForUpdates(false)
    const checks = calls.filter((c) => c.cmd === 'check_update').map((c) => c.args)
    expect(checks).toEqual([
      { update_url: `${SERVER}/velto/update.json`, current_build_hash: 'abcd1234', test_mode: false },
      { update_url: 'http://127.0.0.1:1/custom.json', current_build_hash: 'abcd1234', test_mode: false },
      { update_url: `${SERVER}/velto/test/update.json`, current_build_hash: 'abcd1234', test_mode: true },
    ])
  })

  it.each([
    { server: SERVER, testMode: false, settingsUrl: '', address: `${SERVER}/velto/update.json` },
    { server: SERVER, testMode: true, settingsUrl: 'https://own/u.json', address: `${SERVER}/velto/test/update.json` },
    { server: '', testMode: false, settingsUrl: '', address: '' },
    { server: '', testMode: true, settingsUrl: '', address: '' },
    { server: '', testMode: false, settingsUrl: 'https://own/u.json', address: 'https://own/u.json' },
  ])(
    'manifest for server "$server", test mode $testMode, settings "$settingsUrl"',
    ({ server, testMode, settingsUrl, address }) => {
      expect(manifestAddress(server, testMode, settingsUrl)).toBe(address)
    },
  )

  it('without an update server the silent check asks nothing and the manual one says so', async () => {
    built.server = ''
    const store = useUpdateStore()
    await store.checkForUpdates(false)
    expect(calls).toEqual([])
    await store.checkForUpdates(true)
    await flush()
    expect(calls.filter((c) => c.cmd !== 'plugin:dialog|message')).toEqual([])
    expect(boxes()).toEqual([translate('update.noServer')])
    expect(store.checking).toBe(false)
  })

  it('runs one check at a time and clears the flag after an exception', async () => {
    let release: (v: unknown) => void = () => {}
    handlers.check_update = () => new Promise((resolve) => (release = resolve))
    handlers.get_build_hash = () => ({ ok: false })
    const store = useUpdateStore()
    const first = store.checkForUpdates(true)
    await flush()
    await store.checkForUpdates(true)
    expect(calls.filter((c) => c.cmd === 'check_update')).toHaveLength(1)
    expect(calls.find((c) => c.cmd === 'check_update')?.args.current_build_hash).toBe('')
    release({ ok: true, data: newer })
    await first
    expect(store.dialogVisible).toBe(true)
    handlers.check_update = () => {
      throw new Error('boom')
    }
    await store.checkForUpdates(false)
    expect(store.checking).toBe(false)
  })

  it('skipping records the version and hides the dialog', async () => {
    handlers.check_update = () => ({ ok: true, data: newer })
    const store = useUpdateStore()
    await store.checkForUpdates(false)
    store.skipVersion('0.3.1')
    expect(store.dialogVisible).toBe(false)
    expect(useSettingsStore().skippedVersion).toBe('0.3.1')
    expect(calls.some((c) => c.cmd === 'update_settings' && c.args.skippedVersion === '0.3.1')).toBe(true)
  })
})

describe('installer file name', () => {
  it.each([
    ['https://u/dl/Velto-0.3.1-x86_64.AppImage', '0.3.1', 'Velto-0.3.1-x86_64.AppImage'],
    ['https://u/dl/velto_0.3.1_amd64.deb?sig=1#top', '0.3.1', 'velto_0.3.1_amd64.deb'],
    ['https://u/dl/a%20b.rpm', '0.3.1', 'a b.rpm'],
    // No usable name in the address: the version, with the kind the address names when it names one.
    ['https://u/dl/..%2F..%2Fevil.deb', '0.3.1', 'Velto_0.3.1.deb'],
    ['https://u/dl/c%3Aevil.AppImage', '0.3.1', 'Velto_0.3.1.AppImage'],
    ['https://u/dl/', '0.3.1', 'Velto_0.3.1'],
    ['not an address', '1/2', 'Velto_1_2'],
  ])('%s (version %s) is stored as %s', (url, version, name) => {
    expect(installerFileName(version, url)).toBe(name)
  })
})

describe('test-mode switch clicks', () => {
  const run = (times: number[]) => {
    let clicks: number[] = []
    return times.map((at) => {
      const next = recordClick(clicks, at)
      clicks = next.clicks
      return next.fire
    })
  }
  it.each([
    { name: 'five within 3 s fire', times: [0, 500, 1000, 1500, 2000], fires: [false, false, false, false, true] },
    {
      name: 'ten fire twice',
      times: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
      fires: [false, false, false, false, true, false, false, false, false, true],
    },
    {
      name: 'four, a 3 s pause, one more do not',
      times: [0, 100, 200, 300, 3300],
      fires: [false, false, false, false, false],
    },
    {
      name: 'a click exactly 3000 ms old is forgotten',
      times: [0, 1000, 1500, 2000, 3000],
      fires: [false, false, false, false, false],
    },
  ])('$name', ({ times, fires }) => {
    expect(run(times)).toEqual(fires)
  })
})

describe('update dialog', () => {
  // A download that only drips is stopped natively at its deadline; the dialog says so beforehand.
  it.each([
    ['zh-CN', '下载超过 60 分钟未完成将自动停止。'],
    ['en-US', 'A download that has not finished within 60 minutes is stopped.'],
  ])('names the download deadline in %s', async (language, text) => {
    const wrapper = mount(UpdateDialog, {
      props: { visible: true, updateInfo: { ...newer, download_url: 'https://u/a.deb', sha256: 'ab' } },
      attachTo: document.body,
      global: { plugins: [createInterfaceTranslator(language)] },
    })
    try {
      expect(document.body.querySelector('.download-deadline')?.textContent).toBe(text)
    } finally {
      wrapper.unmount()
    }
  })
})
