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
  it.each([1195, 5000])(
    'a workspace of %i top-level entries renders only the rows near the viewport',
    async (entries) => {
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
    },
  )

  // Enter on a new file's name, then at once New Folder, while the file is still being written: the
  // folder's row must be a row of its own, with the focus, and take a name on blur as any row does.
  const menuStart = (type: 'file' | 'folder') => async (w: VueWrapper) => {
    await w.find('.tree-row[data-path="/w/src"]').trigger('contextmenu', { clientX: 5, clientY: 5 })
    const item = [...document.querySelectorAll<HTMLElement>('.context-menu-item')].find((el) =>
      el.textContent?.includes(type === 'file' ? 'New File' : 'New Folder'),
    ) as HTMLElement
    item.focus()
    item.click()
  }
  const buttonStart = (type: 'file' | 'folder') => async (w: VueWrapper) => {
    const button = w.find(type === 'file' ? '.new-file-btn' : '.new-folder-btn')
    ;(button.element as HTMLElement).focus()
    await button.trigger('click')
  }
  it.each([
    { where: 'at the top level', start: buttonStart, folder: '/w' },
    { where: 'inside a folder', start: menuStart, folder: '/w/src' },
  ])(
    'a create started while the last one is being written gets a focused row of its own, $where',
    async ({ start, folder }) => {
      const disk = useFakeDisk(['/w/src/a.ts'])
      const ctx = useTestTree('/w')
      ctx.editor.fileTree = [{ name: 'src', path: '/w/src', is_dir: true, children: null }]
      let release = () => {}
      disk.answer('create_file', (args) => {
        disk.entries.set(args.path as string, args.is_dir as boolean)
        return new Promise((resolve) => (release = () => resolve({ ok: true, data: null })))
      })
      wrapper = mount(FileTree, { attachTo: document.body, global: { plugins: [createInterfaceTranslator('en-US')] } })
      await flushPromises()
      const input = () => document.querySelector<HTMLInputElement>('.create-input')

      await start('file')(wrapper)
      await flushPromises()
      const first = input() as HTMLInputElement
      first.value = 'new.txt'
      first.dispatchEvent(new Event('input'))
      await flushPromises()
      first.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
      await flushPromises()
      await start('folder')(wrapper)
      await flushPromises()
      expect(input()?.placeholder).toBe('New Folder')
      expect(document.activeElement).toBe(input())
      release()
      await flushPromises()
      expect(disk.sent('create_file')).toEqual([`create_file ${folder}/new.txt`])
      expect(document.activeElement).toBe(input())

      const second = input() as HTMLInputElement
      second.value = 'made'
      second.dispatchEvent(new Event('input'))
      await flushPromises()
      second.blur()
      await flushPromises()
      release()
      await flushPromises()
      expect(disk.sent('create_file')).toEqual([`create_file ${folder}/new.txt`, `create_file ${folder}/made`])
      expect(input()).toBeNull()
    },
  )
})
