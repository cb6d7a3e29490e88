#include "ipc/payload.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velto {

Payload Payload::bytes_payload(std::string data) {
  Payload p;
  p.is_bytes = true;
  p.value = nullptr;
  p.bytes = std::move(data);
  return p;
}

Payload Payload::from_json(Json value) {
  Payload p;
  p.value = std::move(value);
  return p;
}

namespace {

std::string escape_pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

}  // namespace

const std::set<std::string>& DuplicateKeys::top_level() const {
  static const std::set<std::string> none;
  return !nodes_.empty() && nodes_.front().parent == kTop ? nodes_.front().keys : none;
}

std::set<std::string> DuplicateKeys::pointers() const {
  std::vector<std::string> prefix(nodes_.size());
  std::set<std::string> out;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    if (node.parent != kTop)
      prefix[i] =
          prefix[node.parent] + "/" + (node.in_array ? std::to_string(node.index) : escape_pointer_token(node.key));
    for (const auto& key : node.keys) out.insert(prefix[i] + "/" + escape_pointer_token(key));
  }
  return out;
}

namespace {

struct TooDeep {};

}  // namespace

// Builds the value from the reader's events (nlohmann's SAX interface) and notes keys given
// twice. Every step costs time and memory in proportion to what it reads:
// - an object's members are collected in a plain vector and become the object when it closes,
//   each member moved once (an ordered_json object finds a key by walking its members, and
//   copies them all whenever it grows);
// - a key is looked up among the members seen in its object by a short walk while the object is
//   small, through a hash table beyond;
// - no container is written into while it is being built, so nothing scans a parent when a
//   child closes (nlohmann's own parser with a callback does, once per child);
// - a key given twice puts the containers on its way into the DuplicateKeys tree, each at most
//   once, with its own name only: no path is spelled out.
class PayloadReader {
 public:
  explicit PayloadReader(DuplicateKeys& out) : out_(out) {}

  Json take_root() { return std::move(root_); }

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Json(v)); }
  bool string(Json::string_t& v) { return add(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    Frame& frame = stack_.back();
    auto found = frame.find(key);
    if (found != kNone) {
      out_.nodes_[node_of(stack_.size() - 1)].keys.insert(key);
      frame.pending_slot = found;  // the reader keeps the last value, where the first one stood
    } else {
      frame.pending_slot = kNone;
    }
    frame.pending_key = std::move(key);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFewMembers = 16;

  using Members = std::vector<std::pair<std::string, Json>>;

  // An object's members by key, once it has many: open addressing over the members' own keys
  // (no copy of a key, no allocation per member), with each member's hash kept for regrowing.
  class MemberIndex {
   public:
    std::size_t find(const Members& members, std::string_view key, std::size_t hash) const {
      if (slots_.empty()) return kNone;
      for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
        std::size_t slot = slots_[at];
        if (slot == 0) return kNone;
        if (hashes_[slot - 1] == hash && members[slot - 1].first == key) return slot - 1;
      }
    }
    // Adds members.size() - 1, the member just appended, whose hash is `hash`.
    void add(const Members& members, std::size_t hash) {
      if (hashes_.empty())  // the first time: the members so far
        for (std::size_t i = 0; i + 1 < members.size(); ++i) hashes_.push_back(hash_of(members[i].first));
      hashes_.push_back(hash);
      if (hashes_.size() * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
        for (std::size_t i = 0; i < hashes_.size(); ++i) place(i);
      } else {
        place(hashes_.size() - 1);
      }
    }

   private:
    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::size_t member) {
      std::size_t at = hashes_[member] & mask();
      while (slots_[at] != 0) at = (at + 1) & mask();
      slots_[at] = member + 1;
    }
    std::vector<std::size_t> slots_;  // member index + 1; 0 for an empty slot
    std::vector<std::size_t> hashes_;
  };

  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  struct Frame {
    bool is_object = false;
    // Its place in the parent: its key (with the key's hash, and the member it replaces for a
    // key given twice) in an object, and its index among the members or elements.
    bool in_array = false;
    std::string key;
    std::size_t slot = kNone;
    std::size_t hash = 0;
    std::size_t index = 0;
    // What it holds so far.
    Members members;
    MemberIndex by_key;  // once the object has more than kFewMembers members
    std::vector<Json> elements;
    // The key read last, for the value that follows it: its hash, and the member it replaces.
    std::string pending_key;
    std::size_t pending_hash = 0;
    std::size_t pending_slot = kNone;
    std::size_t node = DuplicateKeys::kTop;  // its node in the record, once it has one

    // The member called `k`, or kNone; notes the key's hash for put().
    std::size_t find(const std::string& k) {
      if (members.size() <= kFewMembers) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == k) return i;
        return kNone;
      }
      pending_hash = hash_of(k);
      return by_key.find(members, k, pending_hash);
    }
    // Replaces member `at`, or appends a member (at == kNone) whose key find() was asked last.
    void put(std::string k, std::size_t at, std::size_t hash, Json v) {
      if (at != kNone) {
        members[at].second = std::move(v);
        return;
      }
      bool hashed = members.size() > kFewMembers;  // find() looked the key up by its hash
      members.emplace_back(std::move(k), std::move(v));
      if (members.size() > kFewMembers) by_key.add(members, hashed ? hash : hash_of(members.back().first));
    }
    Json finish() {
      if (!is_object) {
        Json array = Json::array();
        array.get_ref<Json::array_t&>() = std::move(elements);
        return array;
      }
      Json object = reserved_object(members.size());
      for (auto& [k, v] : members) append_new_member(object, std::move(k), std::move(v));  // the keys differ
      return object;
    }
  };

  bool open(bool is_object) {
    if (stack_.size() >= kJsonNestingLimit) throw TooDeep{};
    Frame frame;
    frame.is_object = is_object;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      frame.in_array = !parent.is_object;
      if (parent.is_object) {
        frame.key = std::move(parent.pending_key);
        frame.slot = parent.pending_slot;
        frame.hash = parent.pending_hash;
        // Nothing joins the parent while this one is open: its place is known now.
        frame.index = frame.slot != kNone ? frame.slot : parent.members.size();
      } else {
        frame.index = parent.elements.size();
      }
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Json value = frame.finish();
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& parent = stack_.back();
    if (parent.is_object)
      parent.put(std::move(frame.key), frame.slot, frame.hash, std::move(value));
    else
      parent.elements.push_back(std::move(value));
    return true;
  }

  bool add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.is_object)
      frame.put(std::move(frame.pending_key), frame.pending_slot, frame.pending_hash, std::move(value));
    else
      frame.elements.push_back(std::move(value));
    return true;
  }

  // The record's node of the open container at `level`, made (with those of its parents) if it
  // has none yet.
  std::size_t node_of(std::size_t level) {
    std::size_t first = level + 1;
    while (first > 0 && stack_[first - 1].node == DuplicateKeys::kTop) --first;
    for (std::size_t i = first; i <= level; ++i) {
      Frame& frame = stack_[i];
      DuplicateKeys::Node node;
      node.parent = i == 0 ? DuplicateKeys::kTop : stack_[i - 1].node;
      node.in_array = frame.in_array;
      node.key = frame.key;
      node.index = frame.index;
      frame.node = out_.nodes_.size();
      out_.nodes_.push_back(std::move(node));
    }
    return stack_[level].node;
  }

  // The stack grows by moving its frames, never by copying what they hold.
  static_assert(std::is_nothrow_move_constructible_v<Frame>);

  DuplicateKeys& out_;
  std::vector<Frame> stack_;
  Json root_;
};

namespace {

// Line and column (as the reader counts them) of the first bracket that opens one level more
// than the limit. Only called once the parser has read that far, so the text before it is JSON.
nlohmann::detail::position_t too_deep_at(std::string_view text) {
  nlohmann::detail::position_t at;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    ++at.chars_read_total;
    ++at.chars_read_current_line;
    if (c == '\n') {
      ++at.lines_read;
      at.chars_read_current_line = 0;
    }
    if (in_string) {
      if (c == '\\') {
        ++i;
        ++at.chars_read_total;
        ++at.chars_read_current_line;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonNestingLimit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return at;
}

}  // namespace

Result<Payload, std::string> Payload::parse(std::string_view text) {
  DuplicateKeys duplicates;
  PayloadReader recorder(duplicates);
  try {
    Json::sax_parse(text.begin(), text.end(), &recorder);
    Payload p;
    p.value = recorder.take_root();
    p.duplicate_members = std::move(duplicates);
    return p;
  } catch (const Json::exception& e) {
    return std::string(e.what());
  } catch (const TooDeep&) {
    auto error = Json::parse_error::create(
        101, too_deep_at(text), "nesting deeper than " + std::to_string(kJsonNestingLimit) + " levels", nullptr);
    return std::string(error.what());
  }
}

}  // namespace velto
