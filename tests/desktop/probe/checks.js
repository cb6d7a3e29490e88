// The smoke probe's checks, run once the page has mounted as the body of an async function; the
// values it needs (value, asset, dialogs, html, edit, markdown, pdf) come in as arguments, never
// as script text.
const ipc = window.__VELTO_IPC__;
const post = (token, cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
const seen = [];
window.__veltoProbeEvents = seen;
const previous = ipc.dispatch;
ipc.dispatch = (name, payloadText) => {
  if (name.startsWith("window:")) seen.push([name, JSON.parse(payloadText)]);
  if (!previous.queueing) previous(name, payloadText);
};
const out = {};
out.ping = await post(ipc.token, "ping", {message: "probe"});
out.wrongToken = await post("0".repeat(64), "ping", {message: "probe"});
out.notGranted = await post(ipc.token, "plugin:window|maximize", {});
out.isMaximized = await post(ipc.token, "plugin:window|is_maximized", {});
out.notAnObject = await post(ipc.token, "plugin:dialog|open", [1]);
out.previous = localStorage.getItem("velto-smoke");
if (value) localStorage.setItem("velto-smoke", value);
if (asset) {
  out.asset = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({width: img.naturalWidth, height: img.naturalHeight});
    img.onerror = () => resolve({error: "the image did not load"});
    img.src = "asset://localhost/" + encodeURIComponent(asset);
  });
}
// A point of the drawn title bar that starts a window drag, clear of the resize border.
out.dragPoint = null;
const interactive = "button,a,input,select,textarea,label,summary,[role],[tabindex],[contenteditable]";
search: for (const region of document.querySelectorAll("[data-velto-drag-region]")) {
  const mode = region.getAttribute("data-velto-drag-region");
  if (mode === "false") continue;
  const r = region.getBoundingClientRect();
  for (let y = Math.max(r.top + 2, 8); y < Math.min(r.bottom - 1, 200); y += 4)
    for (let x = Math.max(r.left + 2, 8); x < Math.min(r.right - 1, 700); x += 8) {
      const hit = document.elementFromPoint(x, y);
      const own = hit === region;
      const deep = mode === "deep" && region.contains(hit) && !hit.closest(interactive);
      if (own || deep) {
        out.dragPoint = {x: Math.round(x), y: Math.round(y)};
        break search;
      }
    }
}
// Native dialogs, one after another, answered by the test through the keyboard.
if (dialogs) {
  const answers = window.__veltoProbeDialogs = [];
  (async () => {
    answers.push(["message", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe message", title: "Velto probe message", kind: "info", buttons: "Ok"})]);
    answers.push(["confirm", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe question", title: "Velto probe confirm", kind: "warning", buttons: "OkCancel"})]);
    // Enter presses the default: OK of a plain question, Cancel of one whose yes loses something.
    answers.push(["plain", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe plain question", title: "Velto probe plain", kind: "warning", buttons: "OkCancel"})]);
    answers.push(["destructive", await post(ipc.token, "plugin:dialog|message",
        {message: "Probe delete question", title: "Velto probe delete", kind: "warning", buttons: "OkCancel",
         okLabel: "删除", cancelLabel: "取消", defaultButton: "cancel"})]);
    answers.push(["open", await post(ipc.token, "plugin:dialog|open",
        {options: {directory: false, multiple: false, defaultPath: dialogs, title: "Velto probe open"}})]);
    // A confirmation naming three hundred files, as a replacement does: the box stays on the screen.
    const files = Array.from({length: 300}, (_, i) => `src/file${i}.txt (1)`).join("\n");
    answers.push(["long", await post(ipc.token, "plugin:dialog|message",
        {message: `Probe long question\n\n${files}`, title: "Velto probe long", kind: "warning", buttons: "OkCancel"})]);
  })();
}
// An HTML file opened in the editor: its preview's script runs, in a frame that can neither reach
// this page nor get a command through the host.
if (html) {
  out.htmlPreview = await new Promise((resolve) => {
    const got = {};
    const timer = setTimeout(() => resolve({...got, timedOut: true}), 15000);
    addEventListener("message", (event) => {
      const data = event.data;
      if (!data || typeof data.veltoProbe !== "string") return;
      got[data.veltoProbe] = data.value;
      // Then it tries to leave for a local picture that carries a script; a moment is left for
      // what that script would report.
      if ("reach" in got && "post" in got) {
        clearTimeout(timer);
        setTimeout(() => resolve(got), 1500);
      }
    });
    const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("editor").openFile(html, html.split("/").pop());
  });
}
// A file opened and edited, left unsaved for the test to end the editor with a signal.
if (edit) {
  const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
  const editor = pinia._s.get("editor");
  await editor.openFile(edit, edit.split("/").pop());
  editor.setTabContent("tab:" + edit, "edited before the signal\n");
  out.edited = editor.tabs.filter((tab) => tab.dirty).map((tab) => tab.path);
}
// A hostile Markdown file opened in the editor: once its preview shows, the test clicks into it
// and at the window's middle; the page must stay this same document.
if (markdown) {
  window.__veltoSameDocument = true;
  out.markdownPreview = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({timedOut: true}), 15000);
    addEventListener("message", (event) => {
      if (!event.data || event.data.type !== "velto:markdown-preview-ready") return;
      // The editor answers the frame at once; a moment later the text stands in it.
      setTimeout(() => {
        clearTimeout(timer);
        const frame = document.querySelector("iframe.markdown-frame");
        const r = frame.getBoundingClientRect();
        resolve({sandbox: frame.getAttribute("sandbox"), x: Math.round(r.left + r.width / 2),
                 y: Math.round(r.top + r.height / 2)});
      }, 500);
    });
    const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("editor").openFile(markdown, markdown.split("/").pop());
  });
}
// A PDF opened in the editor, shown by the web engine's own viewer in its frame; the test looks
// for the page in the window.
if (pdf) {
  const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
  await pinia._s.get("editor").openFile(pdf, pdf.split("/").pop());
  out.pdfFrame = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({timedOut: true}), 15000);
    const poll = () => {
      const frame = document.querySelector("iframe.pdf-frame");
      if (!frame) return void setTimeout(poll, 100);
      clearTimeout(timer);
      const r = frame.getBoundingClientRect();
      resolve({src: frame.getAttribute("src"), x: Math.round(r.left), y: Math.round(r.top),
               width: Math.round(r.width), height: Math.round(r.height),
               spinnerWithFrame: !!document.querySelector(".pdf-viewer .viewer-spinner")});
    };
    poll();
  });
  // The spinner stands over the viewer's empty frame until the viewer has drawn a page.
  const spinnerFrom = performance.now();
  while (document.querySelector(".pdf-viewer .viewer-spinner") && performance.now() - spinnerFrom < 15000)
    await new Promise((resolve) => setTimeout(resolve, 20));
  out.pdfFrame.spinnerMs = Math.round(performance.now() - spinnerFrom);
}
out.mounted = document.documentElement.dataset.veltoMounted || null;
out.location = location.href;
return JSON.stringify(out);
