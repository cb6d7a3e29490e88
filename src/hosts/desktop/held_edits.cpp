#include "held_edits.hpp"

#include <spdlog/spdlog.h>

#include "fs_module/file_content.hpp"
#include "fs_module/file_node.hpp"

namespace velto::gtk {
namespace {

// The stamp as the page's tab records it ({modified, nsec, size}); null is "no file".
bool read_stamp(const Json& value, std::optional<FileStamp>& stamp) {
  if (value.is_null()) {
    stamp.reset();
    return true;
  }
  if (!value.is_object()) return false;
  auto number = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it != value.end() && it->is_number_unsigned() ? &*it : nullptr;
  };
  const Json *modified = number("modified"), *nsec = number("nsec"), *size = number("size");
  // A stamp the page could not take whole never matches a file.
  if (!modified || !size) {
    stamp = FileStamp{~0ULL, 0, ~0ULL};
    return true;
  }
  stamp = FileStamp{modified->get<std::uint64_t>(), nsec ? nsec->get<std::uint32_t>() : 0, size->get<std::uint64_t>()};
  return true;
}

Json stamp_json(const std::optional<FileStamp>& stamp) {
  if (!stamp) return nullptr;
  return Json{{"modified", stamp->modified}, {"nsec", stamp->nsec}, {"size", stamp->size}};
}

std::optional<FileStamp> disk_stamp(const std::string& path) {
  auto node = fs_ops::build_file_node(path);
  if (!node || node->is_dir) return std::nullopt;
  return FileStamp{node->modified.value_or(0), node->modified_nsec, node->size.value_or(0)};
}

}  // namespace

shell::CommandRouter HeldEdits::route(shell::CommandRouter inner) {
  return [this, inner = std::move(inner)](std::string_view name, Payload payload, shell::Responder& responder) {
    if (name == kHoldCommand) {
      auto edits = payload.value.is_object() ? payload.value.find("edits") : payload.value.end();
      std::string refusal = edits == payload.value.end() ? "missing field `edits`" : hold(*edits);
      if (auto session = payload.value.find("session"); refusal.empty() && session != payload.value.end()) {
        if (session->is_string())
          hold_session(session->get<std::string>());
        else
          refusal = "the session is not text";
      }
      responder.respond(refusal.empty() ? Reply::answer("null")
                                        : Reply::reject("invalid args `edits` for command " + std::string(name) + ": " + refusal));
      return true;
    }
    if (name == kTakeCommand) {
      responder.respond(Reply::answer(to_compact_json(hand_back())));
      return true;
    }
    return inner && inner(name, std::move(payload), responder);
  };
}

std::string HeldEdits::hold(const Json& edits) {
  if (!edits.is_array()) return "expected a list";
  // Checked whole before any is taken: a bad report changes nothing.
  std::map<std::string, std::optional<HeldEdit>> taken;
  for (const Json& edit : edits) {
    if (!edit.is_object()) return "an edit is not a record";
    auto path = edit.find("path"), content = edit.find("content"), stamp = edit.find("stamp");
    if (path == edit.end() || !path->is_string() || path->get_ref<const std::string&>().empty() ||
        path->get_ref<const std::string&>().front() != '/')
      return "an edit's path is not an absolute path";
    if (content == edit.end() || !(content->is_string() || content->is_null()))
      return "an edit's content is neither text nor null";
    if (content->is_null()) {
      taken[path->get<std::string>()].reset();
      continue;
    }
    HeldEdit held{content->get<std::string>(), std::nullopt};
    if (!read_stamp(stamp == edit.end() ? Json(nullptr) : *stamp, held.stamp)) return "an edit's stamp is not a record";
    taken[path->get<std::string>()] = std::move(held);
  }
  std::lock_guard lock(mutex_);
  for (auto& [path, edit] : taken) {
    if (edit)
      edits_[path] = std::move(*edit);
    else
      edits_.erase(path);
  }
  return {};
}

Json HeldEdits::hand_back() {
  std::lock_guard lock(mutex_);
  Json edits = Json::array();
  for (const auto& [path, edit] : edits_)
    edits.push_back(Json{{"path", path}, {"content", edit.content}, {"stamp", stamp_json(edit.stamp)}});
  Json out{{"recovered", stopped_}, {"edits", std::move(edits)}};
  if (stopped_ && !session_.empty()) out["session"] = session_;
  stopped_ = false;
  return out;
}

void HeldEdits::hold_session(std::string text) {
  std::lock_guard lock(mutex_);
  session_ = std::move(text);
}

void HeldEdits::page_stopped() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

std::size_t HeldEdits::size() const {
  std::lock_guard lock(mutex_);
  return edits_.size();
}

void HeldEdits::settle() {
  std::lock_guard lock(mutex_);
  edits_.clear();
  written_ = true;
}

void HeldEdits::write_all() {
  std::lock_guard lock(mutex_);
  if (written_) return;
  written_ = true;
  for (const auto& [path, edit] : edits_) {
    // Changed elsewhere since (or saved by the page meanwhile): a quit would have asked, so
    // nothing is written over it.
    if (disk_stamp(path) != edit.stamp) {
      spdlog::warn("not writing the unsaved text of {}: the file changed since the page last read it", path);
      continue;
    }
    auto written = fs_ops::write_text_file(path, edit.content, false);
    if (written)
      spdlog::info("wrote the unsaved text of {} for the page, which did not close in time", path);
    else
      spdlog::error("could not write the unsaved text of {}: {}", path, written.error().display());
  }
  spdlog::default_logger()->flush();
}

}  // namespace velto::gtk
