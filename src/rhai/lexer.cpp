#include "rhai/lexer.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

namespace velto::rhai {

namespace {

constexpr std::array<std::string_view, 42> kSymbols = {
    "..=", "...", "**=", "<<=", ">>=", "===", "!==", "::", "..", "=>", "==", "!=", "<=", ">=",
    "&&",  "||",  "+=",  "-=",  "*=",  "/=",  "%=",  "&=", "|=", "^=", "**", "<<", ">>", "??",
    "?.",  "?[",  "#{",  "->",  "<-",  "++",  "--",  ":=", "+",  "-",  "*",  "/",  "%",  "=",
};
constexpr std::string_view kSingleSymbols = "<>!&|^()[]{},;:.?";

bool is_ident_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool is_ident_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

class Lexer {
 public:
  Lexer(std::string_view src, std::size_t start, Position pos, int depth_left)
      : src_(src), i_(start), pos_(pos), depth_left_(depth_left) {}

  // Reads tokens until the end, or until an unmatched '}' when inside ${...}.
  std::vector<Token> run(bool inside_interpolation) {
    std::vector<Token> tokens;
    int depth = 0;
    if (!inside_interpolation && src_.substr(i_, 2) == "#!") {
      while (i_ < src_.size() && src_[i_] != '\n') advance();
    }
    for (;;) {
      skip_space_and_comments();
      if (i_ >= src_.size()) {
        if (inside_interpolation) fail("Open string is not terminated", pos_);
        Token end;
        end.kind = Tok::End;
        end.position = pos_;
        tokens.push_back(std::move(end));
        return tokens;
      }
      char c = src_[i_];
      if (inside_interpolation && c == '}' && depth == 0) {
        Token end;
        end.kind = Tok::End;
        end.position = pos_;
        advance();
        tokens.push_back(std::move(end));
        return tokens;
      }
      Token token = next();
      if (token.kind == Tok::Symbol) {
        if (token.text == "{" || token.text == "#{") ++depth;
        if (token.text == "}") --depth;
      }
      tokens.push_back(std::move(token));
    }
  }

  std::size_t offset() const { return i_; }
  Position position() const { return pos_; }

 private:
  [[noreturn]] static void fail(std::string message, Position pos) { throw LexFailure{std::move(message), pos}; }

  void advance() {
    unsigned char c = static_cast<unsigned char>(src_[i_++]);
    if (c == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++pos_.column;
    }
  }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0'; }

  void skip_space_and_comments() {
    while (i_ < src_.size()) {
      char c = src_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (i_ < src_.size() && src_[i_] != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        advance();
        advance();
        int depth = 1;
        while (i_ < src_.size() && depth > 0) {
          if (src_[i_] == '/' && peek(1) == '*') {
            advance();
            ++depth;
          } else if (src_[i_] == '*' && peek(1) == '/') {
            advance();
            --depth;
          }
          advance();
        }
      } else {
        return;
      }
    }
  }

  Token next() {
    Token token;
    token.position = pos_;
    char c = src_[i_];
    auto uc = static_cast<unsigned char>(c);
    if (std::isdigit(uc)) return number(token);
    if (is_ident_start(uc)) {
      std::size_t start = i_;
      while (i_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[i_]))) advance();
      token.kind = Tok::Identifier;
      token.text = std::string(src_.substr(start, i_ - start));
      return token;
    }
    if (c == '"') return quoted_string(token);
    if (c == '#' && (peek(1) == '"' || peek(1) == '#')) return raw_string(token);
    if (c == '`') return backtick_string(token);
    if (c == '\'') return char_literal(token);
    for (std::string_view symbol : kSymbols) {
      if (src_.substr(i_, symbol.size()) == symbol) {
        for (std::size_t k = 0; k < symbol.size(); ++k) advance();
        token.kind = Tok::Symbol;
        token.text = std::string(symbol);
        check_reserved_symbol(token);
        return token;
      }
    }
    if (kSingleSymbols.find(c) != std::string_view::npos) {
      advance();
      token.kind = Tok::Symbol;
      token.text = std::string(1, c);
      return token;
    }
    std::string bad;
    std::size_t start = i_;
    advance();
    while (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) advance();
    bad = std::string(src_.substr(start, i_ - start));
    fail("Unexpected '" + bad + "'", token.position);
  }

  static void check_reserved_symbol(const Token& token) {
    static constexpr std::array<std::string_view, 8> reserved = {"...", "===", "!==", "->", "<-", "++", "--", ":="};
    for (auto r : reserved) {
      if (token.text == r) fail("'" + token.text + "' is a reserved symbol", token.position);
    }
  }

  Token number(Token& token) {
    std::size_t start = i_;
    auto digits = [&](auto accept) {
      std::string out;
      while (i_ < src_.size() && (accept(static_cast<unsigned char>(src_[i_])) || src_[i_] == '_')) {
        if (src_[i_] != '_') out += src_[i_];
        advance();
      }
      return out;
    };
    auto is_dec = [](unsigned char c) { return std::isdigit(c) != 0; };
    char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(peek(1))));
    if (src_[i_] == '0' && (prefix == 'x' || prefix == 'o' || prefix == 'b')) {
      char base_char = prefix;
      int base = base_char == 'x' ? 16 : base_char == 'o' ? 8 : 2;
      advance();
      advance();
      std::string text = digits([&](unsigned char c) { return std::isxdigit(c) != 0; });
      std::string literal(src_.substr(start, i_ - start));
      if (text.empty()) fail("Invalid number: '" + literal + "'", token.position);
      errno = 0;
      char* end = nullptr;
      unsigned long long value = std::strtoull(text.c_str(), &end, base);
      if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFFFFFFFFFull) {
        fail("Invalid number: '" + literal + "'", token.position);
      }
      token.kind = Tok::Int;
      token.int_value = static_cast<std::int64_t>(value);
      return token;
    }
    std::string text = digits(is_dec);
    bool is_float = false;
    if (peek() == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
      is_float = true;
      advance();
      text += '.';
      text += digits(is_dec);
    } else if (peek() == '.' && peek(1) != '.' && !is_ident_start(static_cast<unsigned char>(peek(1)))) {
      // "0." is a float; "0..5" is a range and "1.abs()" a method call.
      is_float = true;
      advance();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (std::isdigit(static_cast<unsigned char>(peek(1))) ||
         ((peek(1) == '+' || peek(1) == '-') && std::isdigit(static_cast<unsigned char>(peek(2)))))) {
      is_float = true;
      text += 'e';
      advance();
      if (peek() == '+' || peek() == '-') {
        text += peek();
        advance();
      }
      text += digits(is_dec);
    }
    std::string literal(src_.substr(start, i_ - start));
    if (i_ < src_.size() && is_ident_start(static_cast<unsigned char>(src_[i_])) && !is_float) {
      // e.g. "123abc"
      while (i_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[i_]))) advance();
      fail("Invalid number: '" + std::string(src_.substr(start, i_ - start)) + "'", token.position);
    }
    if (is_float) {
      token.kind = Tok::Float;
      token.float_value = std::strtod(text.c_str(), nullptr);
      return token;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    constexpr unsigned long long min_magnitude = 9223372036854775808ull;
    if (errno != 0 || value > min_magnitude) fail("Invalid number: '" + literal + "'", token.position);
    token.kind = Tok::Int;
    // Literals are never negative; the parser lets a minus take the one magnitude that fits
    // only as a negative number.
    if (value == min_magnitude) {
      token.needs_minus = true;
      token.text = literal;
      token.int_value = INT64_MIN;
      return token;
    }
    token.int_value = static_cast<std::int64_t>(value);
    return token;
  }

  char32_t hex_escape(int count, Position at, const std::string& seq_start) {
    std::string hex;
    for (int k = 0; k < count; ++k) {
      if (!std::isxdigit(static_cast<unsigned char>(peek()))) {
        fail("Invalid escape sequence: '" + seq_start + hex + "'", at);
      }
      hex += peek();
      advance();
    }
    unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      fail("Invalid escape sequence: '" + seq_start + hex + "'", at);
    }
    return static_cast<char32_t>(value);
  }

  // Reads one escape sequence after the backslash; appends its text.
  void escape(std::string& out, Position at) {
    char e = peek();
    advance();
    switch (e) {
      case 'n':
        out += '\n';
        return;
      case 't':
        out += '\t';
        return;
      case 'r':
        out += '\r';
        return;
      case '0':
        out += '\0';
        return;
      case '\\':
        out += '\\';
        return;
      case '"':
        out += '"';
        return;
      case '\'':
        out += '\'';
        return;
      case 'x':
        append_utf8(out, hex_escape(2, at, "\\x"));
        return;
      case 'u':
        append_utf8(out, hex_escape(4, at, "\\u"));
        return;
      case 'U':
        append_utf8(out, hex_escape(8, at, "\\U"));
        return;
      default:
        fail(std::string("Invalid escape sequence: '\\") + e + "'", at);
    }
  }

  Token quoted_string(Token& token) {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= src_.size()) fail("Open string is not terminated", token.position);
      char c = src_[i_];
      if (c == '"') {
        advance();
        if (peek() != '"') break;
        // "" inside a string is one double quote.
        out += '"';
        advance();
        continue;
      }
      if (c == '\n') fail("Open string is not terminated", token.position);
      if (c == '\\') {
        Position at = pos_;
        advance();
        if (peek() == '\n' || (peek() == '\r' && peek(1) == '\n')) {
          // Line continuation: the break vanishes, and so does the next line's white space up to
          // the column of the opening quote; indentation beyond it is kept.
          if (peek() == '\r') advance();
          advance();
          while ((peek() == ' ' || peek() == '\t') && pos_.column <= token.position.column) advance();
          continue;
        }
        escape(out, at);
        continue;
      }
      out += c;
      advance();
    }
    token.kind = Tok::String;
    token.text = std::move(out);
    return token;
  }

  Token raw_string(Token& token) {
    std::size_t hashes = 0;
    while (peek() == '#') {
      ++hashes;
      advance();
    }
    if (peek() != '"') fail("Unexpected '#'", token.position);
    advance();
    std::string closing(1, '"');
    closing.append(hashes, '#');
    std::string out;
    for (;;) {
      if (i_ >= src_.size()) fail("Open string is not terminated", token.position);
      if (src_.substr(i_, closing.size()) == closing) {
        for (std::size_t k = 0; k < closing.size(); ++k) advance();
        break;
      }
      out += src_[i_];
      advance();
    }
    token.kind = Tok::String;
    token.text = std::move(out);
    return token;
  }

  Token backtick_string(Token& token) {
    advance();
    // A back-tick ending its line starts the text on the next line.
    std::size_t look = i_;
    while (look < src_.size() && (src_[look] == ' ' || src_[look] == '\t' || src_[look] == '\r')) {
      ++look;
    }
    if (look < src_.size() && src_[look] == '\n') {
      while (i_ <= look) advance();
    }
    InterpolatedPart part;
    for (;;) {
      if (i_ >= src_.size()) fail("Open string is not terminated", token.position);
      char c = src_[i_];
      if (c == '`') {
        if (peek(1) == '`') {
          part.literal += '`';
          advance();
          advance();
          continue;
        }
        advance();
        break;
      }
      if (c == '$' && peek(1) == '{') {
        part.code_position = pos_;
        advance();
        advance();
        // Interpolations inside interpolations recurse here: they count against the nesting limit.
        if (depth_left_ <= 1) fail("Expression exceeds maximum complexity", part.code_position);
        Lexer inner(src_, i_, pos_, depth_left_ - 1);
        part.code = inner.run(true);
        i_ = inner.offset();
        pos_ = inner.position();
        token.parts.push_back(std::move(part));
        part = InterpolatedPart();
        continue;
      }
      part.literal += c;
      advance();
    }
    token.parts.push_back(std::move(part));
    token.kind = Tok::Interpolated;
    return token;
  }

  Token char_literal(Token& token) {
    advance();
    std::string out;
    std::size_t chars = 0;
    while (i_ < src_.size() && src_[i_] != '\'') {
      if (src_[i_] == '\n') break;
      if (src_[i_] == '\\') {
        Position at = pos_;
        advance();
        escape(out, at);
      } else {
        out += src_[i_];
        advance();
        while (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) {
          out += src_[i_];
          advance();
        }
      }
      ++chars;
    }
    if (peek() != '\'') fail("Invalid character: '" + out + "'", token.position);
    advance();
    if (chars != 1 || out.empty()) fail("Invalid character: '" + out + "'", token.position);
    // Decode the single code point.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(out[k]); };
    char32_t value;
    if (b(0) < 0x80)
      value = b(0);
    else if (b(0) < 0xE0)
      value = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (b(0) < 0xF0)
      value = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else
      value = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    token.kind = Tok::Char;
    token.char_value = value;
    return token;
  }

  std::string_view src_;
  std::size_t i_;
  Position pos_;
  int depth_left_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, int max_depth) {
  Lexer lexer(source, 0, Position{1, 1}, max_depth > 0 ? max_depth : 64);
  return lexer.run(false);
}

}  // namespace velto::rhai
