// Viewers take the tab or the path and name the editor view binds.
import { computed } from 'vue'
import type { EditorTab } from '../../stores/editor'

export interface ViewerProps {
  tab?: EditorTab
  filePath?: string
  fileName?: string
  fileSize?: number
}

export function useViewerFile(props: ViewerProps) {
  const path = computed(() => props.filePath ?? props.tab?.path ?? '')
  const name = computed(() => props.fileName ?? props.tab?.name ?? path.value.split('/').pop() ?? '')
  return { path, name }
}

interface DataUrlReply {
  data_url?: string
  size?: number
}

// The data URL from a read_file_as_data_url reply, whichever shape the client typed it as.
export function dataUrlOf(data: unknown): { url: string; size?: number } | null {
  if (typeof data === 'string') return data ? { url: data } : null
  const reply = data as DataUrlReply | null
  return reply && typeof reply.data_url === 'string' ? { url: reply.data_url, size: reply.size } : null
}
