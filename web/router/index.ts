// The page stays on "/": the settings page is a tab of the editor view, never a route of its own.
import { createRouter, createWebHashHistory } from 'vue-router'
import MainLayout from '../components/layout/MainLayout.vue'
import EditorView from '../components/editor/EditorView.vue'
import { useEditorStore } from '../stores/editor'

export const routes = [
  {
    path: '/',
    component: MainLayout,
    children: [
      { path: '', name: 'editor', component: EditorView },
      {
        path: 'settings',
        name: 'settings',
        component: () => import('../components/settings/SettingsView.vue'),
        beforeEnter: () => {
          useEditorStore().openSettingsTab()
          return '/'
        },
      },
    ],
  },
]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
