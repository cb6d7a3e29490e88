import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createInterfaceTranslator } from '../../i18n'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree } from './tree.testing'
import { WINDOW_THRESHOLD } from './windowedRows'
import FileTree from './FileTree.vue'

describe('the tree view', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    useTransport(null)
  })

  // The top level is windowed as folders below it are (the threshold itself is theirs to test).
  // A folder of about a thousand entries, as source trees have, is windowed too: rendering each
  // of its rows made opening and expanding it slow.
  it.each([1195, 5000])('a workspace of %i top-level entries renders only the rows near the viewport', async (entries) => {
    const paths = Array.from({ length: entries }, (_, i) => `/w/f${String(i).padStart(5, '0')}.txt`)
    useFakeDisk(paths)
    const ctx = useTestTree('/w')
    ctx.editor.fileTree = paths.map((path) => ({ name: path.slice(3), path, is_dir: false }))
    wrapper = mount(FileTree, { attachTo: document.body, global: { plugins: [createInterfaceTranslator('en-US')] } })
    await flushPromises()
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
    await flushPromises()
    expect(entries).toBeGreaterThan(WINDOW_THRESHOLD)
    const rendered = wrapper.findAll('.tree-row').length
    expect(rendered).toBeGreaterThan(0)
    expect(rendered).toBeLessThan(100)
    expect(wrapper.find('.tree-row').attributes('data-path')).toBe('/w/f00000.txt')
  })
})
