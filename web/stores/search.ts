// The last search's matches and the three options; it outlives the panel, so reopening the search
// view shows them again.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import type { IncompleteFile, SearchMatch, SearchResult } from '../ipc/types'
import { useEditorStore } from './editor'

// Files in the order of their first match, each with its matches in answer order.
export function groupByFile(matches: readonly SearchMatch[]): Record<string, SearchMatch[]> {
  const groups: Record<string, SearchMatch[]> = {}
  for (const match of matches) (groups[match.file_path] ??= []).push(match)
  return groups
}

export const useSearchStore = defineStore('search', () => {
  // Up to 500 rows replaced whole per answer; deep reactivity would buy nothing.
  const matches = shallowRef<SearchMatch[]>([])
  const fileCount = ref(0)
  const totalCount = ref(0)
  // The answer stopped at the result limit: more matches exist than `matches` holds.
  const truncated = ref(false)
  // Files the search could not go through to the end; their other matches are not in `matches`.
  const incomplete = shallowRef<IncompleteFile[]>([])
  const useRegex = ref(false)
  const caseSensitive = ref(false)
  const wholeWord = ref(false)
  const visible = ref(false)

  const groupedByFile = computed(() => groupByFile(matches.value))

  function clearResults() {
    matches.value = []
    fileCount.value = 0
    totalCount.value = 0
    truncated.value = false
    incomplete.value = []
  }

  function setResults(result: SearchResult) {
    matches.value = result.matches ?? []
    fileCount.value = result.file_count ?? 0
    totalCount.value = result.total_count ?? 0
    truncated.value = result.truncated === true
    incomplete.value = result.incomplete ?? []
  }

  function show() {
    visible.value = true
  }

  // Results name files of the workspace they were searched in; another workspace has none yet,
  // so nothing can replace over what it no longer shows.
  watch(() => useEditorStore().workspacePath, clearResults)

  return {
    matches,
    fileCount,
    totalCount,
    truncated,
    incomplete,
    useRegex,
    caseSensitive,
    wholeWord,
    visible,
    groupedByFile,
    clearResults,
    setResults,
    show,
  }
})
