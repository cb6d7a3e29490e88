// Open files followed on disk: the native side watches each path the tabs show and names it in
// an event when it changes (a checkout, a build, another editor), so a tab can show its file as it
// is now without waiting for the window to come back to the front. Part of the editor store.
// A path the native side cannot watch (the system's limit of watches) is still looked at when the
// window gets the focus and before each save.
import { watch } from 'vue'
import { api } from '../ipc'
import { listen } from '../shell'

export const FILE_CHANGED_EVENT = 'fs:file-changed'

// The one spelling the native side watches a path under and names it by in its events: repeated
// and trailing slashes, "." and ".." resolved in the text. Other paths are left as they are.
export function watchKey(path: string): string {
  if (!path.startsWith('/')) return path
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return '/' + parts.join('/')
}

// `paths` gives the files to follow now; `changed` is told each path that may have changed,
// also once when its watch starts (a change between the read and the watch is then not missed).
export function useOpenFileWatch(paths: () => string[], changed: (path: string) => void): void {
  // By watch key: the spellings the tabs use for it.
  const watched = new Map<string, Set<string>>()
  // In the order asked: a close and a reopen of one file must not reach the native side reversed.
  let calls: Promise<unknown> = Promise.resolve()
  const inOrder = (call: () => Promise<unknown>) => (calls = calls.then(call, call))
  const tell = (key: string) => {
    for (const path of watched.get(key) ?? []) changed(path)
  }

  watch(
    () => [...new Set(paths())].sort().join('\u0000'),
    (joined) => {
      const wanted = new Map<string, Set<string>>()
      for (const path of joined ? joined.split('\u0000') : []) {
        const key = watchKey(path)
        wanted.set(key, (wanted.get(key) ?? new Set()).add(path))
      }
      for (const [key, spellings] of wanted) {
        const known = watched.has(key)
        watched.set(key, spellings)
        if (known) continue
        inOrder(async () => {
          const res = await api.fs.watchDir(key)
          if (res.ok && watched.has(key)) tell(key)
        })
      }
      for (const key of [...watched.keys()]) {
        if (wanted.has(key)) continue
        watched.delete(key)
        inOrder(() => api.fs.unwatchDir(key))
      }
    },
    { immediate: true },
  )

  listen<{ path?: unknown }>(FILE_CHANGED_EVENT, ({ payload }) => {
    const path = payload?.path
    if (typeof path === 'string') tell(watchKey(path))
  }).catch((error) => console.warn('[Editor] file change events unavailable:', error))
}
