import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { lazyView } from './lazyView'

// A view that shows its prop and answers a click with an event.
const Inner = defineComponent({
  props: { label: { type: String, required: true } },
  emits: ['picked'],
  setup:
    (props, { emit }) =>
    () =>
      h('button', { class: 'inner', onClick: () => emit('picked', props.label) }, props.label),
})

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

// A module that comes when the test says so.
function arriving() {
  let arrive: () => void = () => {}
  const module = new Promise<{ default: typeof Inner }>((resolve) => (arrive = () => resolve({ default: Inner })))
  return { loader: () => module, arrive }
}

describe('a lazily loaded view', () => {
  it('shows nothing until its code has come, then the view with its props and events', async () => {
    const { loader, arrive } = arriving()
    const view = lazyView('Inner', loader)
    const picked = vi.fn()
    wrapper = mount(view.component, { props: { label: 'one', onPicked: picked } })
    await nextTick()
    expect(wrapper.find('.inner').exists()).toBe(false)
    arrive()
    // The mount's own ask is the one answered here: it was made first.
    await view.prepare()
    await nextTick()
    await wrapper.find('.inner').trigger('click')
    expect(picked).toHaveBeenCalledWith('one')
  })

  it('is mounted in the same render as its host once prepared', async () => {
    const view = lazyView('Inner', async () => ({ default: Inner }))
    await view.prepare()
    wrapper = mount(view.component, { props: { label: 'two' } })
    expect(wrapper.find('.inner').text()).toBe('two')
  })

  it('shows nothing when its code fails to load, and loads it again the next time', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const loader = vi.fn().mockRejectedValueOnce(new Error('gone')).mockResolvedValue({ default: Inner })
    const view = lazyView('Inner', loader)
    expect(await view.prepare()).toBeNull()
    expect(console.error).toHaveBeenCalled()
    wrapper = mount(view.component, { props: { label: 'three' } })
    await view.prepare()
    await nextTick()
    expect(wrapper.find('.inner').text()).toBe('three')
    expect(loader).toHaveBeenCalledTimes(2)
  })
})
