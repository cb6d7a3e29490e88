#include "ipc/json_text.hpp"

#include <optional>
#include <vector>

namespace velto {
namespace {

std::string reader_text(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: …" without the tag.
  auto close = what.find("] ");
  if (!what.empty() && what.front() == '[' && close != std::string::npos) return what.substr(close + 2);
  return what;
}

// The member names and indices that lead from `root` to `site`.
bool path_to(const Json& node, const Json* site, std::vector<std::string>& path) {
  if (&node == site) return true;
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      path.push_back(it.key());
      if (path_to(it.value(), site, path)) return true;
      path.pop_back();
    }
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      path.push_back(std::to_string(i));
      if (path_to(node[i], site, path)) return true;
      path.pop_back();
    }
  }
  return false;
}

// Walks text already known to be valid JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // Offset just after the value at `path`; the last occurrence of a key given twice, as the
  // parser keeps the last value.
  std::optional<std::size_t> end_of(const std::vector<std::string>& path) {
    skip_space();
    return find(path, 0);
  }

 private:
  std::optional<std::size_t> find(const std::vector<std::string>& path, std::size_t depth) {
    if (depth == path.size()) {
      skip_value();
      return i_;
    }
    std::optional<std::size_t> found;
    if (peek() == '{') {
      ++i_;
      skip_space();
      while (i_ < t_.size() && t_[i_] != '}') {
        std::string key = read_string();
        skip_space();
        ++i_;  // ':'
        skip_space();
        if (key == path[depth]) {
          if (auto f = find(path, depth + 1)) found = f;
        } else {
          skip_value();
        }
        skip_space();
        if (peek() == ',') ++i_;
        skip_space();
      }
      ++i_;
    } else if (peek() == '[') {
      ++i_;
      skip_space();
      std::size_t index = 0;
      while (i_ < t_.size() && t_[i_] != ']') {
        if (std::to_string(index) == path[depth]) {
          if (auto f = find(path, depth + 1)) found = f;
        } else {
          skip_value();
        }
        ++index;
        skip_space();
        if (peek() == ',') ++i_;
        skip_space();
      }
      ++i_;
    } else {
      skip_value();
    }
    return found;
  }

  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }

  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  void skip_string() {
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
  }

  std::string read_string() {
    std::size_t start = i_;
    skip_string();
    try {
      return Json::parse(t_.substr(start, i_ - start)).get<std::string>();
    } catch (const Json::exception&) {
      return {};
    }
  }

  // Iterative, so a deeply nested value costs no stack.
  void skip_value() {
    std::size_t depth = 0;
    do {
      char c = peek();
      if (c == '"') {
        skip_string();
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++i_;
      } else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else {
        while (i_ < t_.size() && std::string_view(",:]} \t\n\r").find(t_[i_]) == std::string_view::npos) ++i_;
      }
    } while (depth > 0 && i_ < t_.size());
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

Result<Payload, std::string> parse_json_text(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the settings rules refuse it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Err(std::string("expected value at line 1 column 1"));
  auto parsed = Payload::parse(text);
  if (!parsed) return Err(reader_text(parsed.error()));
  return parsed;
}

std::string position_suffix(std::string_view text, const Json& root, const Json* site) {
  std::vector<std::string> path;
  if (!site || !path_to(root, site, path)) return {};
  auto end = Scanner(text).end_of(path);
  if (!end) return {};
  std::size_t offset = std::min(*end, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace velto
