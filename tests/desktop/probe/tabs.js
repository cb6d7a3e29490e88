// What the user sees of the tabs, the tree, the sidebar and the terminals, as one JSON text: an
// expression, evaluated on each SIGUSR2.
(() => {
const stores = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s;
const editor = stores.get("editor");
const rect = (id) => {
  const el = [...document.querySelectorAll(".editor-tab")].find((e) => e.dataset.tabId === id);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
};
const view = document.querySelector(".activity-btn.active");
return JSON.stringify({active: editor.activeTab ? editor.activeTab.path : "",
  tabs: editor.tabs.map((t) => ({path: t.path, kind: t.kind, dirty: t.dirty, content: t.content, at: rect(t.id)})),
  htmlFrames: document.querySelectorAll("iframe.html-frame").length,
  expanded: [...editor.expandedDirs],
  sidebar: view ? ["explorer", "search", "git"].find((v) => view.classList.contains("activity-" + v)) ?? "" : "",
  terminals: (stores.get("terminal")?.tabs ?? []).map((t) => ({id: t.id, title: t.title})),
  terminalCloses: document.querySelectorAll(".terminal-tab .terminal-tab-close").length});
})()
