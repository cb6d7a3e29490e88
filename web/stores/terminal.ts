// The terminal panel's visibility; the sessions join this store with the terminal panel.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useTerminalStore = defineStore('terminal', () => {
  const visible = ref(false)
  const toggle = () => {
    visible.value = !visible.value
  }
  const show = () => {
    visible.value = true
  }
  const hide = () => {
    visible.value = false
  }
  return { visible, toggle, show, hide }
})
