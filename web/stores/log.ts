// The web UI's own log: native entries pushed as log-added and copies of the console, newest first.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { LogEntry } from '../ipc/types'

export const LOG_LIMIT = 1000

// An entry as the store keeps it: `seq` numbers it apart from every other entry of this page,
// which `id` does not do (console entries carry their capture time as id).
export type LoggedEntry = LogEntry & { readonly seq: number }

export const useLogStore = defineStore('log', () => {
  // Replaced whole on each change: cheaper than a deep-reactive list of up to 1000 rows.
  const entries = shallowRef<LoggedEntry[]>([])
  const visible = ref(false)
  let lastSeq = 0

  function addEntry(entry: LogEntry) {
    const next = [{ ...entry, seq: ++lastSeq }, ...entries.value]
    if (next.length > LOG_LIMIT) next.length = LOG_LIMIT
    entries.value = next
  }
  const clear = () => {
    entries.value = []
  }
  const toggle = () => {
    visible.value = !visible.value
  }
  const show = () => {
    visible.value = true
  }
  const hide = () => {
    visible.value = false
  }
  return { entries, visible, addEntry, clear, toggle, show, hide }
})
