// The terminal tabs (one per session) and whether the bottom panel shows the terminal.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../ipc'
import type { TerminalDefaults } from '../ipc/types'

export interface TerminalTab {
  id: string
  title: string
  shell: string
}

export const useTerminalStore = defineStore('terminal', () => {
  const tabs = ref<TerminalTab[]>([])
  const activeTabId = ref('')
  const visible = ref(false)

  function addTab(id: string, title: string, shell: string) {
    tabs.value.push({ id, title, shell })
    activeTabId.value = id
  }

  // The neighbour that slides into the closed tab's place becomes active; the last tab gone hides the panel.
  function closeTab(id: string) {
    const index = tabs.value.findIndex((tab) => tab.id === id)
    if (index < 0) return
    tabs.value.splice(index, 1)
    if (tabs.value.length === 0) {
      activeTabId.value = ''
      visible.value = false
      return
    }
    if (activeTabId.value === id) activeTabId.value = tabs.value[Math.min(index, tabs.value.length - 1)].id
  }

  // Sessions the host still runs that have no tab here (the page was reloaded under them): each
  // gets its tab back, with its title, so it can be seen and closed. The panel shows them.
  async function adoptSessions(): Promise<number> {
    const answer = await api.terminal.list()
    if (!answer.ok || !Array.isArray(answer.data)) return 0
    let adopted = 0
    for (const session of answer.data) {
      if (tabs.value.some((tab) => tab.id === session.id)) continue
      tabs.value.push({ id: session.id, title: session.title, shell: session.shell ?? '' })
      adopted++
    }
    if (adopted > 0) {
      if (!activeTabId.value) activeTabId.value = tabs.value[0].id
      visible.value = true
    }
    return adopted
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
  // The user's default shell and folder: asked once, and again after a failed answer.
  let defaultsAnswer: Promise<TerminalDefaults | null> | null = null
  function defaults(): Promise<TerminalDefaults | null> {
    defaultsAnswer ??= api.terminal
      .defaults()
      .then((res) => (res.ok && res.data ? res.data : null))
      .then((found) => {
        if (!found) defaultsAnswer = null
        return found
      })
    return defaultsAnswer
  }

  return { tabs, activeTabId, visible, addTab, closeTab, adoptSessions, toggle, show, hide, defaults }
})
