#include "search_module/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velto {
namespace {

constexpr std::string_view kEscaped = "\\.+*?()|[]{}^$#&-~";

// Bounds on one engine call: a pathological pattern fails its file instead of hanging.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 250'000;
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// Match data and limits for one thread, made once and reused for every call of every matcher.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  ThreadMatchState() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

struct SearchMatcher::Compiled {
  pcre2_code* code = nullptr;
  bool jit = false;
  PatternShape shape;
  LiteralFinder literal;

  ~Compiled() { pcre2_code_free(code); }

  MatchOutcome run(std::string_view subject, std::size_t from, bool not_empty_at_from) const {
    ThreadMatchState& st = thread_state();
    auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const std::uint32_t options = not_empty_at_from ? PCRE2_NOTEMPTY_ATSTART : 0;
    int rc = jit ? pcre2_jit_match(code, text, subject.size(), from, options, st.data, st.context)
                 : pcre2_match(code, text, subject.size(), from, options, st.data, st.context);
    MatchOutcome out;
    if (rc == PCRE2_ERROR_NOMATCH) return out;
    if (rc < 0) {
      out.kind = MatchOutcome::Kind::Failed;
      out.error = rc;
      return out;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(st.data);
    out.kind = MatchOutcome::Kind::Found;
    out.start = ov[0];
    // \K can put the start after the end; such a match is reported as empty.
    out.end = ov[1] < ov[0] ? ov[0] : ov[1];
    return out;
  }
};

SearchMatcher::SearchMatcher(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
SearchMatcher::~SearchMatcher() = default;

MatchOutcome SearchMatcher::find(std::string_view subject, std::size_t from, bool not_empty_at_from) const {
  if (compiled_->shape.exact) {
    MatchOutcome out;
    std::size_t at = compiled_->literal.find(subject, from);
    if (at == LiteralFinder::npos) return out;
    out.kind = MatchOutcome::Kind::Found;
    out.start = at;
    out.end = at + compiled_->literal.size();
    return out;
  }
  return compiled_->run(subject, from, not_empty_at_from);
}

const LiteralFinder& SearchMatcher::required_literal() const { return compiled_->literal; }
bool SearchMatcher::literal_is_exact() const { return compiled_->shape.exact; }
bool SearchMatcher::buffer_safe() const { return compiled_->shape.buffer_safe; }
bool SearchMatcher::names_line_end() const { return compiled_->shape.names_line_end; }

std::string build_search_pattern(std::string_view query, bool regex, bool case_sensitive, bool whole_word) {
  std::string base;
  if (regex) {
    base = query;
  } else {
    base.reserve(query.size() * 2);
    for (char c : query) {
      if (kEscaped.find(c) != std::string_view::npos) base += '\\';
      base += c;
    }
  }
  // Grouped, so an alternation is a whole word in each of its branches; "not next to a word
  // character" rather than \b, so a query that begins or ends with punctuation still matches.
  if (whole_word) base = "(?<!\\w)(?:" + base + ")(?!\\w)";
  if (!case_sensitive) base = "(?i)" + base;
  return base;
}

std::string engine_error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

Result<std::shared_ptr<const SearchMatcher>, std::string> compile_search_matcher(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  // The engine's offset counts in the built pattern (with our own wrapping), not in what the user
  // typed, so it is left out.
  if (!code) return Err(engine_error_text(error));
  auto compiled = std::make_unique<SearchMatcher::Compiled>();
  compiled->code = code;
  compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  compiled->shape = analyse_pattern(pattern);
  compiled->literal = LiteralFinder(compiled->shape.literal, compiled->shape.caseless);
  return std::shared_ptr<const SearchMatcher>(std::make_shared<SearchMatcher>(std::move(compiled)));
}

}  // namespace velto
