// After the window was asked for a size below its minimum: the window events and dialog answers the
// page received; `page`: still the document the probe ran in (a reload would have lost every
// unsaved edit), shown.
return JSON.stringify({events: window.__veltoProbeEvents || [], dialogs: window.__veltoProbeDialogs || [],
  page: {sameDocument: window.__veltoSameDocument === true, shown: getComputedStyle(document.body).display !== "none"}});
