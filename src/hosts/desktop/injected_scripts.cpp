#include "injected_scripts.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace velto::gtk {

// Read when the host holds a click or a close (see InputHold).
const std::string_view kKeyCountScript =
    "(()=>{let n=0;addEventListener('keydown',e=>{if(e.isTrusted)n++},true);"
    "Object.defineProperty(window,'__VELTO_KEYS_TAKEN__',{get:()=>n})})()";
const std::string_view kKeysTakenExpression = "window.__VELTO_KEYS_TAKEN__|0";
// The viewer is in a frame the page may not look into; the preview's spinner stands in place of
// its empty frame until this word comes.
const std::string_view kPdfViewerScript =
    "(()=>{if(window===window.top)return;let told=false;const tell=s=>{if(told)return;told=true;"
    "window.top.postMessage({veltoPdfViewer:s},'*')};const shown=()=>document.querySelector('.page');"
    "const seen=new MutationObserver(()=>{if(shown()){seen.disconnect();tell('shown')}});"
    "seen.observe(document,{childList:true,subtree:true});"
    "const start=Date.now();const hook=setInterval(()=>{const app=window.PDFViewerApplication;"
    "if(told||Date.now()-start>60000){clearInterval(hook);seen.disconnect();return}"
    "if(app&&app.pdfLoadingTask){clearInterval(hook);app.pdfLoadingTask.promise.catch(()=>{seen.disconnect();"
    "tell('failed')})}},30);if(shown()){seen.disconnect();tell('shown')}})()";

namespace {

void add_script(WebKitUserContentManager* content, std::string_view source, WebKitUserContentInjectedFrames frames,
                WebKitUserScriptInjectionTime time, const char* uri_pattern) {
  const char* allow[] = {uri_pattern, nullptr};
  WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(), frames, time, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void add_injected_scripts(WebKitUserContentManager* content) {
  add_script(content, kKeyCountScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "velto://localhost/*");
  add_script(content, kPdfViewerScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, "webkit-pdfjs-viewer://pdfjs/*");
}

}  // namespace velto::gtk
