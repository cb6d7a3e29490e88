// The web UI's own log: native entries pushed as log-added and copies of the console, newest first.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { LogEntry } from '../ipc/types'

export const LOG_LIMIT = 1000

export const useLogStore = defineStore('log', () => {
  // Replaced whole on each change: cheaper than a deep-reactive list of up to 1000 rows.
  const entries = shallowRef<LogEntry[]>([])
  const visible = ref(false)

  function addEntry(entry: LogEntry) {
    const next = [entry, ...entries.value]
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
