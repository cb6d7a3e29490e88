import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createInterfaceTranslator } from '../../i18n'
import { useFakeTransport } from '../../shell/transport.testing'
import { useTransport } from '../../shell'
import PdfViewer from './PdfViewer.vue'

// The test's window loads no frame but an empty one.
vi.mock('../../shell', async (original) => ({
  ...(await original<typeof import('../../shell')>()),
  convertFileSrc: () => 'about:blank',
}))

let wrapper: VueWrapper | null = null

beforeEach(() => {
  // An empty page, loaded for real, so the frame has a window of its own.
  const settings = (window as unknown as { happyDOM: { settings: Record<string, unknown> } }).happyDOM.settings
  settings.enableIframePageLoading = true
  settings.disableIframePageLoading = false
  vi.useFakeTimers()
  useFakeTransport(async () => ({ ok: true, data: null }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useTransport(null)
  vi.useRealTimers()
})

async function opened() {
  wrapper = mount(PdfViewer, {
    props: { filePath: '/docs/two pages.pdf', fileName: 'two pages.pdf' },
    attachTo: document.body,
    global: { plugins: [createInterfaceTranslator('en-US')] },
  })
  await nextTick()
  return wrapper
}

const viewerSays = (veltoPdfViewer: string, source: Window | null) =>
  window.dispatchEvent(new MessageEvent('message', { data: { veltoPdfViewer }, source }))

describe('PdfViewer', () => {
  it('keeps the spinner over the frame until its own viewer says a page is drawn', async () => {
    const w = await opened()
    const frame = w.find('iframe.pdf-frame')
    expect(frame.exists()).toBe(true)
    expect(w.find('.viewer-spinner').exists()).toBe(true)

    // Another window's word (a preview's page, say) does not end the wait.
    viewerSays('shown', window)
    viewerSays('shown', null)
    await nextTick()
    expect(w.find('.viewer-spinner').exists()).toBe(true)

    viewerSays('shown', (frame.element as HTMLIFrameElement).contentWindow)
    await nextTick()
    expect(w.find('.viewer-spinner').exists()).toBe(false)
    expect(w.find('iframe.pdf-frame').exists()).toBe(true)
  })

  it('shows the failure when the viewer cannot read the document', async () => {
    const w = await opened()
    viewerSays('failed', (w.find('iframe.pdf-frame').element as HTMLIFrameElement).contentWindow)
    await nextTick()
    expect(w.text()).toContain('Failed to load PDF')
    expect(w.find('iframe.pdf-frame').exists()).toBe(false)
  })

  it('gives up waiting after ten seconds and shows whatever the viewer has', async () => {
    const w = await opened()
    vi.advanceTimersByTime(9900)
    await nextTick()
    expect(w.find('.viewer-spinner').exists()).toBe(true)
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(w.find('.viewer-spinner').exists()).toBe(false)
    expect(w.find('iframe.pdf-frame').exists()).toBe(true)
  })
})
