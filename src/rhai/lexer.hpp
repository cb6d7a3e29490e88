// Turns script text into tokens; the parser consumes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/engine.hpp"

namespace velto::rhai {

enum class Tok : std::uint8_t {
  End,
  Int,
  Float,
  String,        // "..." (escapes applied)
  Char,          // '.'
  Interpolated,  // `...` with ${...} parts
  Identifier,    // also keywords; the parser tells them apart
  Symbol,        // operators and punctuation, text in `text`
};

struct Token;

struct InterpolatedPart {
  std::string literal;      // text before the code part
  std::vector<Token> code;  // tokens of ${...}, ending with Tok::End; empty when none
  Position code_position;
};

struct Token {
  Tok kind = Tok::End;
  Position position;
  std::string text;
  std::int64_t int_value = 0;
  // 9223372036854775808: a number only with a minus before it, as i64::MIN (in int_value).
  bool needs_minus = false;
  double float_value = 0;
  char32_t char_value = 0;
  std::vector<InterpolatedPart> parts;
};

// A lexing failure: the message is a ParseError description such as "Open string is not terminated".
struct LexFailure {
  std::string message;
  Position position;
};

// Throws LexFailure. Interpolations nest at most `max_depth` levels.
std::vector<Token> tokenize(std::string_view source, int max_depth);

}  // namespace velto::rhai
