import { createApp } from 'vue'
import App from './App.vue'
import { installPageScripts } from './shell'

installPageScripts()
createApp(App).mount('#app')
