// The first file opened after the start, then a second one, each from `openFile` to the paint that
// shows its first line, beside the `read_file` call alone; `first`, `second` and `marker` (the
// files' first line) come in as arguments. The folder that holds them is opened first, a second
// after the workbench's first paint, as a user's first clicks would come.
const token = window.__VELTO_IPC__.token;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
const editor = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s.get("editor");
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
await painted();
await new Promise((resolve) => setTimeout(resolve, 1000));
await editor.openWorkspace(first.slice(0, first.lastIndexOf("/")));
await painted();
const shown = (path) => {
  const line = document.querySelector(".cm-line");
  return editor.activeTab?.path === path && line && line.textContent.startsWith(marker);
};
const open = async (path) => {
  const start = performance.now();
  await editor.openFile(path, path.split("/").pop());
  for (let i = 0; i < 2000 && !shown(path); ++i) await frame();
  if (!shown(path)) return null;
  await painted();
  return performance.now() - start;
};
const out = {};
out.first = await open(first);
let start = performance.now();
out.readOk = (await post("read_file", {args: {path: first}})).ok === true;
out.read = performance.now() - start;
out.second = await open(second);
return JSON.stringify(out);
