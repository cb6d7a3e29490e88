#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.hpp"
#include "ipc/result.hpp"

namespace velto {

// Arrays and objects nested deeper than this are refused by the reader, before they are built:
// every later walk over a value (decoding, error positions, destruction) stays shallow.
inline constexpr std::size_t kJsonNestingLimit = 256;

// Keys given twice in a JSON text, as the reader found them. Each is kept under the object that
// holds it, a node of a tree of the containers on the way to it from the top, and each node keeps
// only its own key (or index) in its parent: the record is linear in the text however deeply the
// objects nest and however often a key repeats.
class DuplicateKeys {
 public:
  static constexpr std::size_t kTop = static_cast<std::size_t>(-1);
  struct Node {
    std::size_t parent = kTop;  // the index of the parent's node; kTop for the top-level value
    bool in_array = false;      // an element of an array or a member of an object (`key`)
    std::string key;
    std::size_t index = 0;       // its place among the elements or members of its parent
    std::set<std::string> keys;  // the keys given twice in this object, unescaped
  };

  bool empty() const { return nodes_.empty(); }
  // Parents come before their children.
  const std::vector<Node>& nodes() const { return nodes_; }
  // Keys given twice in the top-level object, unescaped.
  const std::set<std::string>& top_level() const;
  // Each key given twice as its JSON pointer ("/args/path"), for tests and messages. Each
  // pointer spells out its whole path: only for texts known to be small.
  std::set<std::string> pointers() const;

 private:
  friend class PayloadReader;
  std::vector<Node> nodes_;
};

// The argument payload of one call: a JSON value, or raw bytes from which no record can be read.
// The JSON reader keeps one value per key (the last), so members given twice are remembered
// for the record decoder to refuse.
struct Payload {
  bool is_bytes = false;
  Json value = Json::object();
  std::string bytes;
  DuplicateKeys duplicate_members;

  static Payload bytes_payload(std::string data);
  static Payload from_json(Json value);
  // Parses JSON text; the error is the reader's description with its line and column. Time and
  // memory are linear in the text.
  static Result<Payload, std::string> parse(std::string_view text);
};

}  // namespace velto
