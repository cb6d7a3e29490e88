import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport, type Transport } from '../shell'
import { useSettingsStore } from './settings'
import { TEST_MANIFEST_URL, UPDATE_MANIFEST_URL, useUpdateStore } from './update'
import { recordClick } from '../components/settings/aboutClicks'

let calls: Array<{ cmd: string; args: Record<string, unknown> }>
let handlers: Record<string, (args: Record<string, unknown>) => unknown>
const boxes = () => calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args.message)

beforeEach(() => {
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
    { name: 'silent, new version', manual: false, skipped: '', answer: { ok: true, data: newer }, dialog: true, box: [] },
    { name: 'silent, skipped version', manual: false, skipped: '0.3.1', answer: { ok: true, data: newer }, dialog: false, box: [] },
    { name: 'manual, skipped version', manual: true, skipped: '0.3.1', answer: { ok: true, data: newer }, dialog: true, box: [] },
    { name: 'silent, up to date', manual: false, skipped: '', answer: { ok: true, data: { ...newer, has_update: false } }, dialog: false, box: [] },
    { name: 'manual, up to date', manual: true, skipped: '', answer: { ok: true, data: { ...newer, has_update: false } }, dialog: false, box: ['当前已是最新版本'] },
    { name: 'silent failure', manual: false, skipped: '', answer: { ok: false, error: { code: 'NETWORK_ERROR', message: 'refused' } }, dialog: false, box: [] },
    { name: 'manual failure', manual: true, skipped: '', answer: { ok: false, error: { code: 'NETWORK_ERROR', message: 'refused' } }, dialog: false, box: ['检查更新失败: refused'] },
    { name: 'manual failure without text', manual: true, skipped: '', answer: { ok: false }, dialog: false, box: ['检查更新失败: 未知错误'] },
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
      { update_url: UPDATE_MANIFEST_URL, current_build_hash: 'abcd1234', test_mode: false },
      { update_url: 'http://127.0.0.1:1/custom.json', current_build_hash: 'abcd1234', test_mode: false },
      { update_url: TEST_MANIFEST_URL, current_build_hash: 'abcd1234', test_mode: true },
    ])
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
    { name: 'ten fire twice', times: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], fires: [false, false, false, false, true, false, false, false, false, true] },
    { name: 'four, a 3 s pause, one more do not', times: [0, 100, 200, 300, 3300], fires: [false, false, false, false, false] },
    { name: 'a click exactly 3000 ms old is forgotten', times: [0, 1000, 1500, 2000, 3000], fires: [false, false, false, false, false] },
  ])('$name', ({ times, fires }) => {
    expect(run(times)).toEqual(fires)
  })
})
