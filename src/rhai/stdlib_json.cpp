// The standard package for JSON: parse_json and to_json. Both walk values without recursion,
// so no nesting depth of the text or of the value can exhaust the stack.
#include <charconv>
#include <cmath>

#include "rhai/stdlib_internal.hpp"

namespace velto::rhai {
namespace {

class JsonReader {
 public:
  JsonReader(const std::string& text, Position pos) : text_(text), pos_(pos) {}

  Dynamic read() {
    // Open containers: the array or map being filled, and the key a map value waits for.
    struct Open {
      Dynamic container;
      std::string key;
    };
    std::vector<Open> open;
    Dynamic result;
    for (;;) {
      skip_space();
      Dynamic value;
      bool have_value = false;
      char c = peek();
      if (c == '[' || c == '{') {
        ++i_;
        open.push_back({c == '[' ? Dynamic(Array{}) : Dynamic(Map{}), {}});
        skip_space();
        if (peek() == (c == '[' ? ']' : '}')) {
          ++i_;
          value = std::move(open.back().container);
          open.pop_back();
          have_value = true;
        } else if (c == '{') {
          open.back().key = read_key();
          continue;
        } else {
          continue;
        }
      } else {
        value = read_scalar();
        have_value = true;
      }
      // Put the finished value into its container, closing containers that end here.
      while (have_value) {
        if (open.empty()) {
          skip_space();
          if (i_ != text_.size()) fail("trailing characters");
          return value;
        }
        Open& top = open.back();
        if (top.container.is_array())
          top.container.array_mut().push_back(std::move(value));
        else
          top.container.map_mut()[top.key] = std::move(value);
        skip_space();
        char next = peek();
        if (next == ',') {
          ++i_;
          if (top.container.is_map()) top.key = read_key();
          have_value = false;
        } else if (next == (top.container.is_array() ? ']' : '}')) {
          ++i_;
          value = std::move(top.container);
          open.pop_back();
        } else {
          fail(next == '\0' ? "unexpected end of text" : "expected ',' or a closing bracket");
        }
      }
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    raise("Runtime error: invalid JSON: " + what + " at " + std::to_string(i_ + 1), pos_);
  }
  char peek() const { return i_ < text_.size() ? text_[i_] : '\0'; }
  void skip_space() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) ++i_;
  }
  bool literal(const char* word) {
    std::size_t n = std::char_traits<char>::length(word);
    if (text_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }

  std::string read_key() {
    skip_space();
    if (peek() != '"') fail(peek() == '\0' ? "unexpected end of text" : "expected a key");
    std::string key = read_string();
    skip_space();
    if (peek() != ':') fail("expected ':'");
    ++i_;
    return key;
  }

  Dynamic read_scalar() {
    char c = peek();
    if (c == '"') return Dynamic(read_string());
    if (literal("true")) return Dynamic(true);
    if (literal("false")) return Dynamic(false);
    if (literal("null")) return Dynamic();
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    fail(c == '\0' ? "unexpected end of text" : "unexpected character");
  }

  Dynamic read_number() {
    std::size_t start = i_;
    bool is_float = false;
    if (peek() == '-') ++i_;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    if (peek() == '.') {
      is_float = true;
      ++i_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + i_;
    if (!is_float) {
      std::int64_t value;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && end == last) return Dynamic(value);
    }
    double value;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) fail("malformed number");
    return Dynamic(value);
  }

  std::string read_string() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= text_.size()) fail("unexpected end of text");
      char c = text_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = peek();
      ++i_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit = read_hex4();
          if (unit >= 0xD800 && unit <= 0xDBFF && text_.compare(i_, 2, "\\u") == 0) {
            i_ += 2;
            char32_t low = read_hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            append_utf8(out, 0xFFFD);
            unit = low;
          }
          append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
          break;
        }
        default:
          fail("invalid escape");
      }
    }
  }

  char32_t read_hex4() {
    if (i_ + 4 > text_.size()) fail("unexpected end of text");
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text_.data() + i_, text_.data() + i_ + 4, value, 16);
    if (ec != std::errc() || end != text_.data() + i_ + 4) fail("invalid escape");
    i_ += 4;
    return value;
  }

  const std::string& text_;
  Position pos_;
  std::size_t i_ = 0;
};

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_json_scalar(std::string& out, const Dynamic& v) {
  switch (v.type()) {
    case Type::Unit:
      out += "null";
      return;
    case Type::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Type::Int:
      out += std::to_string(v.as_int());
      return;
    case Type::Float: {
      double d = v.as_float();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
      out.append(buffer, result.ptr);
      return;
    }
    case Type::Str:
      append_json_string(out, v.as_string());
      return;
    case Type::Char: {
      std::string one;
      append_utf8(one, v.as_char());
      append_json_string(out, one);
      return;
    }
    default:
      append_json_string(out, v.to_display());
      return;
  }
}

std::string to_json(const Dynamic& root) {
  struct Writer {
    std::string out;
    void leaf(const Dynamic& v) { append_json_scalar(out, v); }
    void open(const Dynamic& v) { out += v.is_array() ? '[' : '{'; }
    void close(const Dynamic& v) { out += v.is_array() ? ']' : '}'; }
    void item(std::size_t n) {
      if (n > 0) out += ',';
    }
    void key(const std::string& name, std::size_t n) {
      if (n > 0) out += ',';
      append_json_string(out, name);
      out += ':';
    }
  } writer;
  walk_value(root, writer);
  return std::move(writer.out);
}

}  // namespace

void register_json(Registry& r) {
  r.add("parse_json", {K::Str}, [](Interpreter& in, Dynamic** args, Position pos) {
    JsonReader reader(ARG(0).as_string(), pos);
    Dynamic value = reader.read();
    in.check_size(value, pos);
    return value;
  });
  r.add("to_json", {K::Any}, [](Interpreter& in, Dynamic** args, Position pos) {
    Dynamic text(to_json(ARG(0)));
    in.check_size(text, pos);
    return text;
  });
}

}  // namespace velto::rhai
