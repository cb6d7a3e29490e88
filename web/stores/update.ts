// The update check and when its dialog shows.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../ipc'
import { translate } from '../i18n'
import { message } from '../shell'
import { commandErrorText, errorText } from '../utils'
import { useSettingsStore } from './settings'
import { UPDATE_SERVER } from './updateServer'

export interface UpdateCheckResult {
  has_update: boolean
  current_version: string
  version: string
  pub_date?: string
  notes?: string
  download_url?: string
  file_size?: number
  sha256?: string
  [key: string]: unknown
}

// The two manifests on the update server.
export const UPDATE_MANIFEST_PATH = '/velto/update.json'
export const TEST_MANIFEST_PATH = '/velto/test/update.json'

// The manifest to fetch: the test one in test mode, else the settings' own address, else the
// normal one; empty when there is no server to ask.
export function manifestAddress(server: string, testMode: boolean, settingsUrl: string): string {
  if (testMode) return server && server + TEST_MANIFEST_PATH
  return settingsUrl || (server && server + UPDATE_MANIFEST_PATH)
}

function checkFailedText(reason: string): string {
  return translate('update.checkFailed', { message: reason || translate('update.unknownError') })
}

export const useUpdateStore = defineStore('update', () => {
  const checking = ref(false)
  const testMode = ref(false)
  const updateInfo = ref<UpdateCheckResult | null>(null)
  const dialogVisible = ref(false)
  // What the About section shows; neither changes while the page lives, so each is asked once.
  const version = ref('')
  const buildHash = ref('')
  let versionAsked: Promise<void> | null = null

  function loadVersionInfo(): Promise<void> {
    versionAsked ??= Promise.all([api.update.getCurrentVersion(), api.update.getBuildHash()]).then(([v, h]) => {
      if (v.ok && typeof v.data === 'string') version.value = v.data
      if (h.ok && typeof h.data === 'string') buildHash.value = h.data
    })
    return versionAsked
  }

  function setTestMode(on: boolean) {
    testMode.value = on
  }

  async function checkForUpdates(manual = false): Promise<void> {
    if (checking.value) return
    const settings = useSettingsStore()
    const url = manifestAddress(UPDATE_SERVER, testMode.value, settings.updateUrl)
    if (!url) {
      if (manual) void message(translate('update.noServer'))
      return
    }
    checking.value = true
    try {
      const hash = await api.update.getBuildHash()
      const buildHash = hash.ok && typeof hash.data === 'string' && hash.data !== '' ? hash.data : ''
      const res = await api.update.check(url, buildHash, testMode.value)
      if (res.ok && res.data) {
        const info = res.data as UpdateCheckResult
        updateInfo.value = info
        if (info.has_update) {
          if (manual || settings.skippedVersion !== info.version) dialogVisible.value = true
        } else if (manual) {
          void message(translate('update.upToDate'))
        }
      } else if (!res.ok && manual) {
        void message(checkFailedText(commandErrorText(res.error)))
      }
    } catch (error) {
      console.warn('[Update] Check failed:', error)
      if (manual) void message(checkFailedText(errorText(error)))
    } finally {
      checking.value = false
    }
  }

  function skipVersion(version: string) {
    useSettingsStore().setSkippedVersion(version)
    dialogVisible.value = false
  }

  function closeDialog() {
    dialogVisible.value = false
  }

  return {
    checking,
    testMode,
    updateInfo,
    dialogVisible,
    version,
    buildHash,
    setTestMode,
    checkForUpdates,
    skipVersion,
    closeDialog,
    loadVersionInfo,
  }
})
