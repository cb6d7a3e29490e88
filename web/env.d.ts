/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

declare module 'virtual:highlight-languages' {
  const table: { order: string[]; names: Record<string, string>; embeds: Record<string, string[]> }
  export default table
}
