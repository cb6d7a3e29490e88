#include "ipc/payload.hpp"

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

std::string escape_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Tracks the JSON pointer of the value being parsed and the keys seen in each open object.
struct DuplicateTracker {
  struct Frame {
    bool is_object;
    std::string pointer;
    std::set<std::string> keys;
    size_t index = 0;
  };
  std::vector<Frame> stack;
  std::string pending_key;
  bool have_key = false;
  std::set<std::string> duplicates;

  std::string child_pointer() {
    if (stack.empty()) return "";
    Frame& top = stack.back();
    if (top.is_object) return top.pointer + "/" + escape_pointer_token(pending_key);
    return top.pointer + "/" + std::to_string(top.index);
  }
  void value_done() {
    if (!stack.empty() && !stack.back().is_object) stack.back().index++;
  }
};

}  // namespace

Result<Payload, std::string> Payload::parse(std::string_view text) {
  DuplicateTracker tracker;
  using E = Json::parse_event_t;
  auto callback = [&](int /*depth*/, E event, Json& parsed) -> bool {
    switch (event) {
      case E::object_start:
      case E::array_start: {
        std::string ptr = tracker.child_pointer();
        tracker.stack.push_back({event == E::object_start, ptr, {}, 0});
        break;
      }
      case E::object_end:
      case E::array_end:
        tracker.stack.pop_back();
        tracker.value_done();
        break;
      case E::key: {
        std::string key = parsed.get<std::string>();
        auto& frame = tracker.stack.back();
        if (!frame.keys.insert(key).second)
          tracker.duplicates.insert(frame.pointer + "/" + escape_pointer_token(key));
        tracker.pending_key = key;
        break;
      }
      case E::value:
        tracker.value_done();
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    Payload p;
    p.value = std::move(value);
    p.duplicate_members = std::move(tracker.duplicates);
    return p;
  } catch (const Json::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace velto
