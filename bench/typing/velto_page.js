// The editor's side of the typing benchmark, run in the real window as the body of an async
// function (VELTO_BENCH_SCRIPT); the driver puts `benchTyping` and BENCH (the files, the key
// counts) before it.
const ipc = window.__VELTO_IPC__
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: ipc.token, cmd: 'ping', payload: { message } })
try {
  const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia
  const editor = pinia._s.get('editor')
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  for (const { label, path, first, keys, mark, watchTyped } of BENCH.files) {
    for (const tab of [...editor.tabs]) editor.closeTab(tab.id, { save: false })
    await editor.openFile(path, path.split('/').pop())
    while (!document.querySelector('.cm-line')?.textContent?.startsWith(first)) await frame()
    const content = document.querySelector('.cm-content')
    content.focus()
    const view = editor.activeEditorView
    if (!view) throw new Error(`${label}: no editor registered for the tab`)
    const place = mark
      ? (v) => v.dispatch({ selection: { anchor: v.state.doc.toString().indexOf(mark) + mark.length }, scrollIntoView: true })
      : null
    await benchTyping(content, label, post, keys, { preview: document.querySelector('.split-preview'), view, place, watchTyped: !!watchTyped })
  }
  await post('bench:result done')
} catch (error) {
  await post(`bench:failed ${error}`)
}
return 'done'
