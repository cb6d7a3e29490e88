// The open tabs as the status bar reads them; the workspace, tree and session join this store
// with the workbench.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export interface EditorTab {
  id: string
  path: string
  name: string
  dirty: boolean
  kind: string
  language?: string
  cursorLine?: number
  cursorColumn?: number
}

export const useEditorStore = defineStore('editor', () => {
  const tabs = ref<EditorTab[]>([])
  const activeTabId = ref<string | null>(null)
  const activeTab = computed(() => tabs.value.find((t) => t.id === activeTabId.value) ?? null)
  return { tabs, activeTabId, activeTab }
})
