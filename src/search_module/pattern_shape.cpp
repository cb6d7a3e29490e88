#include "search_module/pattern_shape.hpp"

#include <cstddef>
#include <vector>

#include "search_module/byte_scan.hpp"

namespace velto {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// A small reader of the engine's syntax. It follows the structure only as far as needed to find
// runs of literal characters at the top level; anything unfamiliar ends the current run, and
// anything it cannot follow safely gives up (no literal, not buffer safe).
class Analyser {
 public:
  explicit Analyser(std::string_view pattern) : p_(pattern) {}

  PatternShape run() {
    if (p_.substr(0, 4) == "(?i)") {
      caseless_ = true;
      i_ = 4;
    }
    parse_sequence(true);
    PatternShape shape;
    if (gave_up_) return shape;
    shape.buffer_safe = !unsafe_;
    close_run();
    if (alternation_) return shape;
    const std::string* best = nullptr;
    for (const auto& r : runs_)
      if (!best || score(r) > score(*best)) best = &r;
    if (best) shape.literal = *best;
    shape.caseless = caseless_;
    shape.exact = exact_ && runs_.size() == 1 && !shape.literal.empty();
    return shape;
  }

 private:
  // Longer is better; among equals, rarer bytes.
  static long score(const std::string& r) {
    long rarity = 0;
    for (unsigned char c : r) rarity += 255 - byte_commonness(c);
    return static_cast<long>(r.size()) * 100000 + rarity;
  }

  void close_run() {
    if (!run_.empty()) runs_.push_back(std::move(run_));
    run_.clear();
    last_char_ = 0;
  }

  // Any element that is not a plain character.
  void other_element() {
    exact_ = false;
    close_run();
  }

  void literal_char(std::string_view ch, bool top) {
    if (!top) return;
    auto c = static_cast<unsigned char>(ch[0]);
    // Ignoring case, only ASCII letters other than k and s have no non-ASCII equivalents.
    if (caseless_ && (c >= 0x80 || (c | 0x20) == 'k' || (c | 0x20) == 's')) {
      other_element();
      return;
    }
    run_.append(ch);
    last_char_ = ch.size();
    // A line holds a line feed only as its last byte: a run never continues past one.
    if (c == '\n') {
      runs_.push_back(std::move(run_));
      run_.clear();
      last_char_ = 0;
      exact_ = false;
    }
  }

  void quantifier(std::size_t min, bool top) {
    if (top) {
      if (min == 0 && last_char_ > 0) run_.resize(run_.size() - last_char_);
      other_element();
    }
    if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '+')) ++i_;  // lazy or possessive
  }

  // {n}, {n,} or {n,m}; sets `min`. Anything else is not a quantifier.
  bool read_counted(std::size_t& min) {
    std::size_t j = i_ + 1, start = j;
    while (j < p_.size() && is_digit(p_[j])) ++j;
    if (j == start || j - start > 6) return false;
    min = std::stoul(std::string(p_.substr(start, j - start)));
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      while (j < p_.size() && is_digit(p_[j])) ++j;
    }
    if (j >= p_.size() || p_[j] != '}') return false;
    i_ = j + 1;
    return true;
  }

  bool skip_to(char close) {
    while (i_ < p_.size() && p_[i_] != close) ++i_;
    if (i_ >= p_.size()) return false;
    ++i_;
    return true;
  }

  void give_up() {
    gave_up_ = true;
    i_ = p_.size();
  }

  void parse_sequence(bool top) {
    while (i_ < p_.size() && !gave_up_) {
      char c = p_[i_];
      switch (c) {
        case '\\':
          parse_escape(top);
          break;
        case '[':
          parse_class();
          other_element_if(top);
          break;
        case '(':
          parse_group(top);
          break;
        case ')':
          if (top && open_groups_ == 0) give_up();
          return;
        case '|':
          ++i_;
          if (top) alternation_ = true;
          other_element_if(top);
          break;
        case '.':
          ++i_;
          other_element_if(top);
          break;
        case '^':
        case '$':
          ++i_;
          unsafe_ = true;
          if (top) exact_ = false;
          break;
        case '*':
        case '?':
          ++i_;
          quantifier(0, top);
          break;
        case '+':
          ++i_;
          quantifier(1, top);
          break;
        case '{': {
          std::size_t min = 0;
          if (read_counted(min)) {
            quantifier(min, top);
          } else {
            // Read as a literal brace by the engine; treated here as if it made the
            // character before it optional, which is never wrong.
            ++i_;
            quantifier(0, top);
          }
          break;
        }
        default: {
          std::size_t len = utf8_length(static_cast<unsigned char>(c));
          literal_char(p_.substr(i_, len), top);
          i_ += len;
        }
      }
    }
  }

  void other_element_if(bool top) {
    if (top) other_element();
  }

  void parse_escape(bool top) {
    if (i_ + 1 >= p_.size()) return give_up();
    char d = p_[i_ + 1];
    auto lit = [&](std::string_view ch) {
      i_ += 2;
      literal_char(ch, top);
    };
    if (static_cast<unsigned char>(d) >= 0x80) {
      i_ += 1 + utf8_length(static_cast<unsigned char>(d));
      return other_element_if(top);
    }
    if (!is_alnum(d)) return lit(p_.substr(i_ + 1, 1));
    switch (d) {
      case 'n':
        return lit("\n");
      case 't':
        return lit("\t");
      case 'r':
        return lit("\r");
      case 'f':
        return lit("\f");
      case 'e':
        return lit("\x1b");
      case 'a':
        return lit("\x07");
      case 'b':  // zero width: the characters around it stay adjacent
        i_ += 2;
        if (top) exact_ = false;
        return;
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
        i_ += 2;
        unsafe_ = true;
        if (top) exact_ = false;
        return;
      case 'K':
        i_ += 2;
        unsafe_ = true;
        return other_element_if(top);
      case 'x':
      case 'o':
      case 'N':
        i_ += 2;
        if (i_ < p_.size() && p_[i_] == '{') {
          if (!skip_to('}')) return give_up();
        } else if (d == 'x') {
          for (int k = 0; k < 2 && i_ < p_.size() && isxdigit(static_cast<unsigned char>(p_[i_])); ++k) ++i_;
        } else if (d == 'o') {
          return give_up();
        }
        return other_element_if(top);
      case 'p':
      case 'P':
        i_ += 2;
        if (i_ < p_.size() && p_[i_] == '{') {
          if (!skip_to('}')) return give_up();
        } else if (i_ < p_.size()) {
          ++i_;
        }
        return other_element_if(top);
      case 'g':
      case 'k':
        i_ += 2;
        if (i_ < p_.size() && (p_[i_] == '{' || p_[i_] == '<' || p_[i_] == '\'')) {
          char close = p_[i_] == '{' ? '}' : p_[i_] == '<' ? '>' : '\'';
          if (!skip_to(close)) return give_up();
        } else if (d == 'g') {
          if (i_ < p_.size() && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
          while (i_ < p_.size() && is_digit(p_[i_])) ++i_;
        } else {
          return give_up();
        }
        return other_element_if(top);
      case 'c':
        i_ += 3;
        return other_element_if(top);
      case '0':
        i_ += 2;
        for (int k = 0; k < 2 && i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '7'; ++k) ++i_;
        return other_element_if(top);
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
      case 'h':
      case 'H':
      case 'v':
      case 'V':
      case 'R':
      case 'X':
      case 'C':
        i_ += 2;
        return other_element_if(top);
      default:
        if (is_digit(d)) {  // back reference or octal
          ++i_;
          while (i_ < p_.size() && is_digit(p_[i_])) ++i_;
          return other_element_if(top);
        }
        return give_up();  // \Q…\E and whatever else is not followed here
    }
  }

  void parse_class() {
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') ++i_;
    if (i_ < p_.size() && p_[i_] == ']') ++i_;
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (c == '\\') {
        if (i_ + 1 < p_.size() && p_[i_ + 1] == 'Q') return give_up();
        i_ += 2;
      } else if (c == '[' && i_ + 1 < p_.size() && (p_[i_ + 1] == ':' || p_[i_ + 1] == '.' || p_[i_ + 1] == '=')) {
        std::size_t end = posix_class_end(i_ + 1);
        i_ = end ? end : i_ + 1;
      } else if (c == ']') {
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
    give_up();
  }

  // After "[:" (or "[." / "[="): the offset past the closing ":]", or 0 when it is not one.
  std::size_t posix_class_end(std::size_t at) {
    char term = p_[at];
    for (std::size_t j = at + 1; j + 1 < p_.size(); ++j) {
      if (p_[j] == '\\' && (p_[j + 1] == ']' || p_[j + 1] == '\\')) {
        ++j;
      } else if ((p_[j] == '[' && p_[j + 1] == term) || p_[j] == ']') {
        return 0;
      } else if (p_[j] == term && p_[j + 1] == ']') {
        return j + 2;
      }
    }
    return 0;
  }

  // Not next to a word character: zero width, and it sees the same characters whether a line is
  // matched on its own or within the buffer (the line's neighbours are line ends).
  bool word_assertion() {
    for (std::string_view a : {std::string_view("(?<!\\w)"), std::string_view("(?!\\w)")}) {
      if (p_.substr(i_, a.size()) == a) {
        i_ += a.size();
        exact_ = false;
        return true;
      }
    }
    return false;
  }

  // After a group: whether a quantifier follows that lets it match fewer than once.
  bool optional_follows(bool& quantified) {
    quantified = false;
    if (i_ >= p_.size()) return false;
    char c = p_[i_];
    if (c == '*' || c == '?') return quantified = true;
    if (c == '+') {
      quantified = true;
      return false;
    }
    if (c != '{') return false;
    std::size_t at = i_, min = 0;
    bool counted = read_counted(min);
    i_ = at;
    quantified = true;
    return !counted || min == 0;
  }

  // A non-capturing group at the top: its characters join the runs around it unless it holds an
  // alternation or may be skipped.
  void transparent_group() {
    const std::size_t runs = runs_.size(), last = last_char_;
    const std::string run = run_;
    const bool exact = exact_, alternation = alternation_;
    alternation_ = false;
    i_ += 3;
    ++open_groups_;
    parse_sequence(true);
    --open_groups_;
    if (gave_up_) return;
    if (i_ >= p_.size() || p_[i_] != ')') return give_up();
    ++i_;
    bool quantified = false;
    if (alternation_ || optional_follows(quantified)) {
      runs_.resize(runs);
      run_ = run;
      last_char_ = last;
      exact_ = exact;
      alternation_ = alternation;
      other_element();
      return;
    }
    alternation_ = alternation;
    if (quantified) other_element();
  }

  void parse_group(bool top) {
    if (word_assertion()) return;
    if (top && p_.substr(i_, 3) == "(?:") return transparent_group();
    if (top) other_element();
    std::size_t open = i_;
    ++i_;
    if (i_ < p_.size() && p_[i_] == '*') return give_up();  // verbs and start-of-pattern options
    if (i_ < p_.size() && p_[i_] == '?') {
      ++i_;
      if (i_ >= p_.size()) return give_up();
      char q = p_[i_];
      if (q == ':' || q == '>' || q == '|') {
        ++i_;
      } else if (q == '=' || q == '!') {
        ++i_;
        unsafe_ = true;
      } else if (q == '<' && i_ + 1 < p_.size() && (p_[i_ + 1] == '=' || p_[i_ + 1] == '!')) {
        i_ += 2;
        unsafe_ = true;
      } else if (q == '<' || q == '\'' || (q == 'P' && i_ + 1 < p_.size() && p_[i_ + 1] == '<')) {
        if (q == 'P') ++i_;
        if (!skip_to(q == '\'' ? '\'' : '>')) return give_up();
      } else if (q == '#') {
        if (!skip_to(')')) return give_up();
        return;
      } else if (q == '(') {
        unsafe_ = true;  // a condition may test anything
      } else if (q == 'R' || q == '&' || q == '+' || q == '-' || is_digit(q) ||
                 (q == 'P' && i_ + 1 < p_.size() && (p_[i_ + 1] == '>' || p_[i_ + 1] == '='))) {
        if (q == '-' && !(i_ + 1 < p_.size() && is_digit(p_[i_ + 1]))) return give_up();  // (?-i)
        if (!skip_to(')')) return give_up();  // a call or reference: one atom
        return;
      } else if (q == 'C') {
        if (!skip_to(')')) return give_up();
        return;
      } else if (p_.substr(open, 4) == "(?i)" && top) {
        // Case is ignored from here on; a caseless literal is still a fair test for the
        // characters before.
        i_ = open + 4;
        caseless_ = true;
        return;
      } else {
        // Other inline options: only an option group without extended syntax is followed.
        std::size_t j = i_;
        while (j < p_.size() && (is_alnum(p_[j]) || p_[j] == '-' || p_[j] == '^')) ++j;
        if (j >= p_.size() || p_[j] != ':') return give_up();
        for (std::size_t k = i_; k < j; ++k)
          if (p_[k] == 'x') return give_up();
        i_ = j + 1;
      }
    }
    parse_sequence(false);
    if (gave_up_) return;
    if (i_ >= p_.size() || p_[i_] != ')') return give_up();
    ++i_;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool caseless_ = false;
  bool gave_up_ = false;
  bool unsafe_ = false;
  bool alternation_ = false;
  bool exact_ = true;
  int open_groups_ = 0;  // transparent groups being read
  std::vector<std::string> runs_;
  std::string run_;
  std::size_t last_char_ = 0;  // byte length of the run's last character when it was the last element
};

bool is_line_end(unsigned long code) { return code == '\n' || code == '\r'; }

// Reads at most `max` digits of `base` at `at`; false when there is none.
bool read_code(std::string_view p, std::size_t at, int base, std::size_t max, unsigned long& code) {
  std::size_t n = 0;
  code = 0;
  for (; at < p.size() && n < max; ++at, ++n) {
    char c = p[at];
    int digit = is_digit(c) ? c - '0' : ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10 : 99;
    if (digit >= base) break;
    code = code * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
  }
  return n > 0;
}

// A line feed or carriage return written in the pattern: the character itself, \n, \r, \R, \v,
// or a code (\x0a, \x{d}, \012, \o{15}, \cJ, \N{U+A}).
bool mentions_line_end(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\n' || p[i] == '\r') return true;
    if (p[i] != '\\' || i + 1 >= p.size()) continue;
    char d = p[++i];
    unsigned long code = 0;
    switch (d) {
      case 'n':
      case 'r':
      case 'R':
      case 'v':
        return true;
      case 'x':
        if (i + 1 < p.size() && p[i + 1] == '{' ? read_code(p, i + 2, 16, 8, code) : read_code(p, i + 1, 16, 2, code))
          if (is_line_end(code)) return true;
        break;
      case 'o':
        if (i + 1 < p.size() && p[i + 1] == '{' && read_code(p, i + 2, 8, 11, code) && is_line_end(code)) return true;
        break;
      case 'c':
        if (i + 1 < p.size() && ((p[i + 1] | 0x20) == 'j' || (p[i + 1] | 0x20) == 'm')) return true;
        break;
      case 'N':
        if (p.substr(i + 1, 3) == "{U+" && read_code(p, i + 4, 16, 8, code) && is_line_end(code)) return true;
        break;
      default:
        if (d >= '0' && d <= '7' && read_code(p, i, 8, 3, code) && is_line_end(code)) return true;
    }
  }
  return false;
}

}  // namespace

PatternShape analyse_pattern(std::string_view pattern) {
  PatternShape shape = Analyser(pattern).run();
  shape.names_line_end = mentions_line_end(pattern);
  return shape;
}

}  // namespace velto
