// Closes the window through the page's own close command.
const ipc = window.__VELTO_IPC__;
return JSON.stringify(await window.webkit.messageHandlers.velto.postMessage(
    {token: ipc.token, cmd: "plugin:window|close", payload: {}}));
