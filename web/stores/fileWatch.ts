// Open files followed on disk: the native side watches each path the tabs show and names it in
// an event when it changes (a checkout, a build, another editor), so a tab can show its file as it
// is now without waiting for the window to come back to the front. Part of the editor store.
import { watch } from 'vue'
import { api } from '../ipc'
import { listen } from '../shell'

export const FILE_CHANGED_EVENT = 'fs:file-changed'

// `paths` gives the files to follow now; `changed` is told each path that may have changed,
// also once when its watch starts (a change between the read and the watch is then not missed).
export function useOpenFileWatch(paths: () => string[], changed: (path: string) => void): void {
  const watched = new Set<string>()
  // In the order asked: a close and a reopen of one file must not reach the native side reversed.
  let calls: Promise<unknown> = Promise.resolve()
  const inOrder = (call: () => Promise<unknown>) => (calls = calls.then(call, call))

  watch(
    () => [...new Set(paths())].sort().join('\u0000'),
    (key) => {
      const wanted = new Set(key ? key.split('\u0000') : [])
      for (const path of wanted) {
        if (watched.has(path)) continue
        watched.add(path)
        inOrder(async () => {
          const res = await api.fs.watchDir(path)
          if (res.ok && watched.has(path)) changed(path)
        })
      }
      for (const path of [...watched]) {
        if (wanted.has(path)) continue
        watched.delete(path)
        inOrder(() => api.fs.unwatchDir(path))
      }
    },
    { immediate: true },
  )

  listen<{ path?: unknown }>(FILE_CHANGED_EVENT, ({ payload }) => {
    const path = payload?.path
    if (typeof path === 'string' && watched.has(path)) changed(path)
  }).catch((error) => console.warn('[Editor] file change events unavailable:', error))
}
