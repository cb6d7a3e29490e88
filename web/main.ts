import './startMark'
import './styles/libraries.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { registerCliListeners } from './cli/listeners'
import { i18n } from './i18n'
import { createAppRouter } from './router'
import { installPageScripts, setDialogTexts } from './shell'
import { warmUpOnFirstUse } from './idleWarmup'
import { markStartup } from './startupProbes'
import { useSettingsStore } from './stores/settings'
import './styles/global.css'

markStartup('modules')
installPageScripts()
// The native boxes speak the interface language, their buttons too.
setDialogTexts(() => {
  const t = i18n.global.t
  return {
    ok: t('common.ok'),
    confirm: t('common.confirm'),
    cancel: t('common.cancel'),
    open: t('nativeDialog.open'),
    select: t('nativeDialog.select'),
    pickerCancel: t('nativeDialog.cancel'),
    openFile: t('nativeDialog.openFile'),
    selectFolder: t('nativeDialog.selectFolder'),
  }
})
const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
const router = createAppRouter()
app.use(router)
app.use(i18n)
void useSettingsStore(pinia).init()
markStartup('stores')
app.mount('#app')
markStartup('mount')
registerCliListeners()
markStartup('listeners')
void router.isReady().then(() => markStartup('route'))
// The views opened later find their fonts ready: those of the interface once the window is first
// used, those of the file views once a folder is open (see EditorView).
void warmUpOnFirstUse()
