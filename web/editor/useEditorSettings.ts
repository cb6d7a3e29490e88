// A component's editors follow the editor settings and the interface language while they live.
import { computed, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import type { EditorView } from '@codemirror/view'
import { useSettingsStore } from '../stores/settings'
import { applyPhrases, applyPreferences, editorPhrases, editorPreferences, samePreferences } from './preferences'

// `changed` runs after a change of font or indentation has reached the views.
export function useEditorSettings(views: () => ReadonlyArray<EditorView | null | undefined>, changed?: () => void) {
  const settings = useSettingsStore()
  const { t, locale } = useI18n()
  const preferences = computed(() => editorPreferences(settings.editor))
  const phrases = computed(() => (void locale.value, editorPhrases((key, values) => t(key, values ?? {}))))

  watch(preferences, (now, before) => {
    if (before && samePreferences(now, before)) return
    for (const view of views()) if (view) applyPreferences(view, now)
    changed?.()
  })
  watch(phrases, (now) => {
    for (const view of views()) if (view) applyPhrases(view, now)
  })

  return { preferences, phrases }
}
