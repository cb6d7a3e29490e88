#pragma once
// The search pattern: built from the user's query and options, compiled once per command and
// shared read-only by every worker thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/result.hpp"
#include "search_module/byte_scan.hpp"
#include "search_module/pattern_shape.hpp"

namespace velto {

// The query as a pattern: escaped unless `regex`, then, for a whole word, grouped and kept from
// touching a word character on either side, then (?i).
std::string build_search_pattern(std::string_view query, bool regex, bool case_sensitive, bool whole_word);

struct MatchOutcome {
  enum class Kind { Found, None, Failed };
  Kind kind = Kind::None;
  std::size_t start = 0, end = 0;
  int error = 0;  // the engine's error code when Failed (match limit, stack limit)
};

class SearchMatcher {
 public:
  struct Compiled;
  explicit SearchMatcher(std::unique_ptr<Compiled> compiled);
  ~SearchMatcher();
  SearchMatcher(const SearchMatcher&) = delete;
  SearchMatcher& operator=(const SearchMatcher&) = delete;

  // Leftmost match starting at or after `from` in `subject`: ^, \b and look-behind see the bytes
  // before `from` as they are. `not_empty_at_from`: a match may be empty only after `from` (the
  // previous match ended there).
  MatchOutcome find(std::string_view subject, std::size_t from = 0, bool not_empty_at_from = false) const;

  // A literal every match contains (empty finder when none is known).
  const LiteralFinder& required_literal() const;
  // Every match is exactly an occurrence of required_literal().
  bool literal_is_exact() const;
  bool buffer_safe() const;
  // The pattern itself writes a line feed or a carriage return: lines are matched with their
  // terminator, otherwise without it.
  bool names_line_end() const;

 private:
  std::unique_ptr<Compiled> compiled_;
};

// The engine's text for a compile or match error code.
std::string engine_error_text(int code);

// Compiles with UTF and Unicode properties on, invalid UTF-8 in the subject allowed (a match never
// spans it), $ at the end or before a final line feed; on a syntax error, gives the engine's
// description.
Result<std::shared_ptr<const SearchMatcher>, std::string> compile_search_matcher(std::string_view pattern);

}  // namespace velto
