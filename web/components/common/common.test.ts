import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createInterfaceTranslator } from '../../i18n'
import ContextMenu, { type ContextMenuItem } from './ContextMenu.vue'
import ConfirmDialog from './ConfirmDialog.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const key = (k: string, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))

function openMenu(items: ContextMenuItem[], x = 20, y = 20) {
  wrapper = mount(ContextMenu, { props: { visible: false, x, y, items }, attachTo: document.body })
  return wrapper.setProps({ visible: true }).then(nextTick)
}

const panel = () => document.body.querySelector('.context-menu') as HTMLElement
const active = () => document.body.querySelector('.context-menu-item.active')?.textContent?.trim()

describe('ContextMenu', () => {
  const ran: string[] = []
  const item = (label: string, extra: Partial<ContextMenuItem> = {}): ContextMenuItem => ({
    id: label,
    label,
    onClick: () => ran.push(label),
    ...extra,
  })
  const items = () => [
    item('a', { disabled: true }),
    item('b'),
    { divider: true },
    item('c'),
    item('d', { disabled: true }),
  ]

  it.each([
    [['ArrowDown'], 'b'],
    [['ArrowUp'], 'c'],
    [['ArrowDown', 'ArrowDown'], 'c'],
    [['ArrowDown', 'ArrowDown', 'ArrowDown'], 'b'],
    [['ArrowUp', 'ArrowUp'], 'b'],
  ])('%j highlights %s, skipping separators and disabled items', async (keys, expected) => {
    await openMenu(items())
    expect(document.activeElement).toBe(panel())
    for (const k of keys) key(k, panel())
    await nextTick()
    expect(active()).toBe(expected)
  })

  it('Enter runs the active item and asks to close; Escape anywhere closes', async () => {
    ran.length = 0
    await openMenu(items())
    key('Enter', panel())
    expect(wrapper!.emitted('close')).toBeUndefined()
    key('ArrowDown', panel())
    await nextTick()
    expect(key('Enter', panel())).toBe(false)
    expect(ran).toEqual(['b'])
    expect(wrapper!.emitted('close')).toHaveLength(1)
    key('Escape', document.body)
    expect(wrapper!.emitted('close')).toHaveLength(2)
  })

  it('with no enabled item the keys do nothing and a click anywhere closes without running', async () => {
    ran.length = 0
    await openMenu([item('x', { disabled: true }), { divider: true }])
    key('ArrowDown', panel())
    key('Enter', panel())
    await nextTick()
    expect(active()).toBeUndefined()
    ;(document.body.querySelector('.context-menu-item') as HTMLElement).click()
    expect(ran).toEqual([])
    expect(wrapper!.emitted('close')).toHaveLength(1)
  })

  it('the delete button runs onDelete only and keeps the menu open', async () => {
    ran.length = 0
    const onDelete = vi.fn()
    await openMenu([item('x', { onDelete })])
    ;(document.body.querySelector('.context-menu-delete') as HTMLElement).click()
    expect(onDelete).toHaveBeenCalledOnce()
    expect(ran).toEqual([])
    expect(wrapper!.emitted('close')).toBeUndefined()
  })

  it('moves inward to 8px from the right and bottom edges', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 200, height: 100 } as DOMRect)
    await openMenu(items(), window.innerWidth - 10, window.innerHeight - 10)
    await nextTick()
    expect(panel().style.left).toBe(`${window.innerWidth - 208}px`)
    expect(panel().style.top).toBe(`${window.innerHeight - 108}px`)
  })
})

describe('ConfirmDialog', () => {
  function open(props: Record<string, unknown>, language = 'en-US') {
    const i18n = createInterfaceTranslator(language)
    wrapper = mount(ConfirmDialog, {
      props: { visible: true, title: 'T', message: 'M', ...props },
      attachTo: document.body,
      global: { plugins: [i18n] },
    })
    return wrapper
  }
  const confirmLabel = () => document.body.querySelector('.confirm-ok')!.textContent!.trim()

  it.each([
    [{ confirming: true, confirmLabel: 'Delete it' }, 'Confirm Delete'],
    [{ confirmLabel: 'Delete it' }, 'Delete it'],
    [{ confirmLabel: '' }, 'Confirm'],
  ])('%j labels the confirm button %s', (props, label) => {
    open(props)
    expect(confirmLabel()).toBe(label)
  })

  it('Enter confirms even with the focus on cancel; Escape and the backdrop cancel', () => {
    open({ warning: 'This action cannot be undone' })
    const cancel = document.body.querySelector('.confirm-cancel') as HTMLElement
    cancel.focus()
    expect(key('Enter', cancel)).toBe(false)
    key('Escape')
    ;(document.body.querySelector('.confirm-box') as HTMLElement).click()
    ;(document.body.querySelector('.confirm-backdrop') as HTMLElement).click()
    expect(wrapper!.emitted('confirm')).toHaveLength(1)
    expect(wrapper!.emitted('cancel')).toHaveLength(2)
    expect(document.body.querySelector('.confirm-warning')?.textContent).toBe('This action cannot be undone')
  })

  it('with a default action the focus starts on that button, and Enter presses the focused one', async () => {
    open({ alternateLabel: 'Reload', confirmLabel: 'Overwrite', defaultAction: 'cancel' })
    await nextTick()
    const cancel = document.body.querySelector('.confirm-cancel') as HTMLElement
    expect(document.activeElement).toBe(cancel)
    expect(cancel.classList.contains('primary')).toBe(true)
    expect(document.body.querySelector('.confirm-ok')!.classList.contains('primary')).toBe(false)
    key('Enter', cancel)
    ;(document.body.querySelector('.confirm-alternate') as HTMLElement).focus()
    key('Enter')
    document.body.focus()
    key('Enter')
    expect(Object.keys(wrapper!.emitted())).not.toContain('confirm')
    expect(wrapper!.emitted('cancel')).toHaveLength(2)
    expect(wrapper!.emitted('alternate')).toHaveLength(1)
  })

  it('does nothing while hidden and shows no warning box for an empty warning', async () => {
    open({ visible: false })
    key('Enter')
    expect(wrapper!.emitted('confirm')).toBeUndefined()
    await wrapper!.setProps({ visible: true, warning: '' })
    expect(document.body.querySelector('.confirm-warning')).toBeNull()
    expect(document.body.querySelector('.confirm-cancel')!.textContent!.trim()).toBe('Cancel')
  })
})
