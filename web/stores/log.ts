// The web UI's own log: native entries pushed as log-added and copies of the console, newest first.
// The console copies also go to the native store, so the command-line bridge's log commands see
// every entry the log panel shows.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { api } from '../ipc'
import type { LogEntry } from '../ipc/types'

export const LOG_LIMIT = 1000

// An entry as the store keeps it: `seq` numbers it apart from every other entry of this page,
// which `id` does not do (console entries carry their capture time as id).
export type LoggedEntry = LogEntry & { readonly seq: number }

// The command client's own word on a failed forward is not forwarded: it would fail again, and log
// again, for ever.
const ABOUT_FORWARDING = /^\[IPC\] log_frontend /

export const useLogStore = defineStore('log', () => {
  // Replaced whole on each change: cheaper than a deep-reactive list of up to 1000 rows.
  const entries = shallowRef<LoggedEntry[]>([])
  const visible = ref(false)
  let lastSeq = 0

  // One call on the way at a time, so the native store keeps the page's order; what waits is
  // bounded as the stores are.
  const outbox: LogEntry[] = []
  let sending = false

  async function forward(entry: LogEntry) {
    if (ABOUT_FORWARDING.test(entry.message)) return
    outbox.push(entry)
    if (outbox.length > LOG_LIMIT) outbox.shift()
    if (sending) return
    sending = true
    try {
      for (let next = outbox.shift(); next; next = outbox.shift()) await api.log.frontend(next.level, next.message)
    } finally {
      sending = false
    }
  }

  function addEntry(entry: LogEntry) {
    const next = [{ ...entry, seq: ++lastSeq }, ...entries.value]
    if (next.length > LOG_LIMIT) next.length = LOG_LIMIT
    entries.value = next
  }
  // A line the page logged itself (the native entries are in the native store already).
  function addPageEntry(entry: LogEntry) {
    addEntry(entry)
    void forward(entry)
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
  return { entries, visible, addEntry, addPageEntry, clear, toggle, show, hide }
})
