#include "navigation_policy.hpp"

#include <cctype>

namespace velto::gtk {
namespace {

bool on_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// A PDF of the asset scheme, which the web engine's own viewer shows. Every other local file is
// for the previews' own elements (pictures, sound, video) and never a frame's document: a picture
// may carry a script, and a frame that could go there would leave its preview's policy behind.
bool is_pdf_asset(std::string_view uri) {
  constexpr std::string_view origin = "asset://localhost/";
  if (uri.substr(0, origin.size()) != origin) return false;
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.size() < 4) return false;
  std::string_view ext = path.substr(path.size() - 4);
  constexpr std::string_view pdf = ".pdf";
  for (std::size_t i = 0; i < pdf.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(ext[i])) != pdf[i]) return false;
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) { return on_origin(uri, "velto://localhost"); }

bool admits_navigation(std::string_view uri) {
  if (is_app_uri(uri) || is_pdf_asset(uri)) return true;
  if (uri.substr(0, 5) == "data:" || uri.substr(0, 5) == "blob:") return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace velto::gtk
