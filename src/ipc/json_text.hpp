#pragma once
// Reading a record from a whole JSON text with the strict rules of the settings files: one
// value, nothing but JSON white space around it, no byte-order mark, no key given twice.
#include <string>
#include <string_view>

#include "ipc/args.hpp"
#include "ipc/json.hpp"
#include "ipc/payload.hpp"
#include "ipc/result.hpp"

namespace velto {

// Parses the text; the error is the reader's description with its line and column.
Result<Payload, std::string> parse_json_text(std::string_view text);

// " at line L column C": where a reader of `text` stops after the value `site` inside `root`
// (the parsed form of `text`); empty when the value cannot be found.
std::string position_suffix(std::string_view text, const Json& root, const Json* site);

template <class T>
Result<T, std::string> read_json_text(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return Err(std::move(parsed.error()));
  DuplicateScope duplicates(parsed.value());
  T out{};
  std::string err;
  if (!decode_value(parsed->value, out, err)) {
    const Json* site = duplicates.failure_site() ? duplicates.failure_site() : &parsed->value;
    return Err(err + position_suffix(text, parsed->value, site));
  }
  return out;
}

}  // namespace velto
