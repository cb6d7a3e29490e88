#include <glib.h>

#include "shell/assets.hpp"

namespace velto::shell {
namespace {

// Waits for one message from the embedding editor and writes its text as the whole document.
// document.open() drops this listener with the rest, so a new text needs a new load.
constexpr std::string_view kHtmlPreviewPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Preview</title></head><body><script>
(function () {
  "use strict";
  function show(event) {
    var data = event.data;
    if (event.source !== window.parent || !data || data.type !== "velto:html-preview" || typeof data.html !== "string") return;
    window.removeEventListener("message", show);
    document.open();
    document.write(data.html);
    document.close();
  }
  window.addEventListener("message", show);
  window.parent.postMessage({ type: "velto:html-preview-ready", load: new URLSearchParams(location.search).get("load") }, "*");
})();
</script></body></html>
)html";

// Inline code of the previewed file runs; it loads and sends nothing, and the frame's sandbox
// (scripts only, an opaque origin) keeps it away from the editor and its command channel.
constexpr std::string_view kHtmlPreviewPolicy =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; "
    "img-src data: blob:; media-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'; "
    "base-uri 'none'; frame-ancestors 'self'";

// Shows the Markdown the editor posts as changes to its list of top-level blocks (sanitised and
// coloured there), a part at a time, and says when it has taken each part; talks back by
// message: clicks on links, its scrolling; the editor asks it to scroll to a proportion or an
// anchor, and gets the shortcut keys pressed in it. Nothing in the document can run, navigate,
// submit or load anything from elsewhere, and nothing of it reaches the editor's page but these
// messages.
constexpr std::string_view kMarkdownPreviewScript = R"js(
(function () {
  "use strict";
  var parent = window.parent;
  var content = document.querySelector(".markdown-body");
  var theme = document.head.appendChild(document.createElement("style"));
  var scroller = document.scrollingElement || document.documentElement;
  var quiet = false;
  // The nodes of each block shown, in order.
  var shown = [];
  var BETWEEN_TEXT = "velto-block", BETWEEN = "<!--" + BETWEEN_TEXT + "-->";
  // A document of more blocks than this lays out only those near the screen: the frame marks the
  // others far, and the page's styles hold a far block in. Which blocks are near is worked out
  // again only when the blocks or the scrolling change: the engine's own ways of doing that (its
  // visibility "auto", an intersection observer over the blocks) kept the web process drawing
  // frames for as long as the document was open.
  var LONG_BLOCKS = 5000, FAR = "velto-far", long = false, near = new Set(), looking = 0;
  function hold(node) { if (node.nodeType === Node.ELEMENT_NODE) node.classList.add(FAR); }
  function release(node) {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    near.delete(node);
    node.classList.remove(FAR);
  }
  // The blocks within a screen's height of the screen are shown, the others held in. A block shown
  // grows from its stand-in height and moves those after it, so the look is taken again until
  // nothing more comes near (a few times at most). Each look reads every place it needs before it
  // changes a block: a place read after a change lays the whole document out again, and one
  // layout a block made a look of a long document a second's wait.
  function lookAround() {
    looking = 0;
    if (!long) return;
    var blocks = content.children, height = window.innerHeight, now, first, last, mid, i, coming, opened = [];
    for (var round = 0; round < 4; round++) {
      for (first = 0, last = blocks.length; first < last;) {
        mid = (first + last) >> 1;
        if (blocks[mid].getBoundingClientRect().bottom < -height) first = mid + 1;
        else last = mid;
      }
      now = new Set();
      coming = [];
      for (i = first; i < blocks.length && blocks[i].getBoundingClientRect().top <= 2 * height; i++) {
        now.add(blocks[i]);
        if (blocks[i].classList.contains(FAR)) coming.push(blocks[i]);
      }
      coming.forEach(function (block) { block.classList.remove(FAR); opened.push(block); });
      if (coming.length === 0) break;
    }
    // A block let out in an earlier look and pushed away since by those that grew goes back in.
    opened.forEach(function (block) { if (!now.has(block)) block.classList.add(FAR); });
    near.forEach(function (block) { if (!now.has(block)) block.classList.add(FAR); });
    near = now;
  }
  function lookSoon() { if (long && !looking) looking = requestAnimationFrame(lookAround); }
  function setLong(next) {
    if (next === long) return;
    long = next;
    content.classList.toggle("long", long);
    near = new Set();
    shown.forEach(function (nodes) { nodes.forEach(long ? hold : release); });
    lookSoon();
  }
  function tell(message) { parent.postMessage(message, "*"); }
  function count(n, most) { return typeof n === "number" && n >= 0 && n <= most && Math.floor(n) === n; }
  // Each block's nodes, parsed in one go with a comment between each two (the sanitiser leaves
  // none in a block) and told apart again there; a block whose markup does not close where it
  // opens hides the comments after it, and then each is parsed alone.
  function parse(blocks) {
    var template = document.createElement("template"), built = [[]], node, next;
    template.innerHTML = blocks.join(BETWEEN);
    for (node = template.content.firstChild; node; node = next) {
      next = node.nextSibling;
      if (node.nodeType === Node.COMMENT_NODE && node.data === BETWEEN_TEXT) {
        node.remove();
        built.push([]);
      } else {
        built[built.length - 1].push(node);
      }
    }
    if (built.length === blocks.length) return built;
    return blocks.map(function (html) {
      template.innerHTML = html;
      return Array.prototype.slice.call(template.content.childNodes);
    });
  }
  // The `remove` blocks from `at` give way to `blocks`; the others stay as they are.
  function apply(edit) {
    if (!edit || !count(edit.at, shown.length) || !count(edit.remove, shown.length - edit.at) || !Array.isArray(edit.blocks)) return;
    var end = edit.at + edit.remove, before = null, blocks, built, fragment = document.createDocumentFragment(), i;
    blocks = edit.blocks.map(function (html) { return typeof html === "string" ? html : ""; });
    built = blocks.length > 0 ? parse(blocks) : [];
    for (i = end; i < shown.length && !before; i++) before = shown[i][0] || null;
    for (i = edit.at; i < end; i++) shown[i].forEach(function (old) { if (long) release(old); old.remove(); });
    built.forEach(function (nodes) { nodes.forEach(function (node) { if (long) hold(node); fragment.appendChild(node); }); });
    content.insertBefore(fragment, before);
    shown.splice.apply(shown, [edit.at, edit.remove].concat(built));
  }
  function range() { return scroller.scrollHeight - scroller.clientHeight; }
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== parent || !data) return;
    if (data.type === "velto:markdown-preview") {
      if (typeof data.css === "string") theme.textContent = data.css;
      if (Array.isArray(data.edits)) {
        data.edits.forEach(apply);
        setLong(shown.length > LONG_BLOCKS);
        lookSoon();
        tell({ type: "velto:markdown-shown" });
      }
    } else if (data.type === "velto:markdown-scroll" && typeof data.ratio === "number") {
      if (range() <= 0) return;
      scroller.scrollTop = data.ratio * range();
      quiet = true;
      requestAnimationFrame(function () { quiet = false; });
    } else if (data.type === "velto:markdown-anchor" && typeof data.id === "string") {
      var target = document.getElementById(data.id) || document.querySelector('a[name="' + CSS.escape(data.id) + '"]');
      if (target && content.contains(target)) target.scrollIntoView({ behavior: "smooth", block: "start" });
    }
  });
  window.addEventListener("resize", lookSoon);
  window.addEventListener("scroll", function () {
    lookSoon();
    if (quiet || range() <= 0) return;
    tell({ type: "velto:markdown-scrolled", ratio: scroller.scrollTop / range() });
  }, { passive: true });
  document.addEventListener("click", function (event) {
    for (var node = event.target; node && node !== document; node = node.parentNode) {
      if ((node.localName === "a" || node.localName === "area") && node.hasAttribute("href")) {
        event.preventDefault();
        tell({ type: "velto:markdown-link", href: node.getAttribute("href") });
        return;
      }
    }
  }, true);
  document.addEventListener("keydown", function (event) {
    if (!event.ctrlKey && !event.metaKey && !event.altKey && !/^(F\d+|Escape)$/.test(event.key)) return;
    tell({ type: "velto:markdown-key", key: event.key, code: event.code, ctrlKey: event.ctrlKey,
           shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey });
  }, true);
  tell({ type: "velto:markdown-preview-ready" });
})();
)js";

std::string markdown_page() {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Preview</title></head>"
         "<body><div class=\"markdown-body\"></div><script>" +
         std::string(kMarkdownPreviewScript) + "</script></body></html>\n";
}

// The policy admits the page's own script by its digest, and no other.
std::string script_digest_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return source;
}

std::string markdown_policy() {
  return "default-src 'none'; script-src " + script_digest_source(kMarkdownPreviewScript) +
         "; style-src 'unsafe-inline'; img-src data: blob: asset:; media-src data: blob: asset:; font-src data:; "
         "connect-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";
}

}  // namespace

const PreviewPage* preview_page(std::string_view key) {
  static const PreviewPage html{std::string(kHtmlPreviewPage), std::string(kHtmlPreviewPolicy)};
  static const PreviewPage markdown{markdown_page(), markdown_policy()};
  if (key == kHtmlPreviewPath) return &html;
  if (key == kMarkdownPreviewPath) return &markdown;
  return nullptr;
}

}  // namespace velto::shell
