// A view whose code is loaded the first time it is shown, or earlier when asked to prepare. A view
// prepared ahead is mounted in the same render as its tab; one that is not shows nothing until its
// module has come and been evaluated, and is mounted in the task after.
import { defineComponent, h, shallowRef, type Component, type ShallowRef } from 'vue'
import { nextTask } from '../../utils/tasks'

export interface LazyView {
  component: Component
  // Loads the view's code; a failed load is tried again by the next ask.
  prepare: () => Promise<Component | null>
}

export function lazyView(name: string, loader: () => Promise<{ default: Component }>): LazyView {
  let resolved: Component | null = null
  let coming: Promise<Component | null> | null = null
  const prepare = () =>
    (coming ??= loader().then(
      async (loaded) => {
        // The module is evaluated in one task and the view mounted in the next.
        await nextTask()
        return (resolved = loaded.default)
      },
      (error) => {
        console.error(`[EditorView] Loading ${name} failed:`, error)
        coming = null
        return null
      },
    ))
  const component = defineComponent({
    name: 'LazyView',
    inheritAttrs: false,
    setup(_, { attrs, slots }) {
      const shown: ShallowRef<Component | null> = shallowRef(resolved)
      if (!shown.value) void prepare().then((view) => (shown.value = view))
      return () => (shown.value ? h(shown.value, attrs, slots) : null)
    },
  })
  return { component, prepare }
}
