import './styles/libraries.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { i18n } from './i18n'
import { installPageScripts } from './shell'
import './styles/global.css'

installPageScripts()
createApp(App).use(createPinia()).use(i18n).mount('#app')
