#include "page_memory.hpp"

#include <spdlog/spdlog.h>

#include "host_records.hpp"

namespace velto::gtk {
namespace {

constexpr const char* kStoppedRecord = "stopped_previews.json";

std::string refusal_of(std::string_view command, const std::string& why) {
  return "invalid args `edits` for command " + std::string(command) + ": " + why;
}

}  // namespace

PageMemory::PageMemory(std::optional<std::filesystem::path> record_folder) : record_folder_(std::move(record_folder)) {
  if (!record_folder_) return;
  for (const Json& path : read_record_list(*record_folder_ / kStoppedRecord))
    if (path.is_string()) stopped_previews_.insert(path.get<std::string>());
  if (!stopped_previews_.empty())
    spdlog::warn("the page stopped answering or ended at the last run: {} preview(s) start stopped",
                 stopped_previews_.size());
}

std::string PageMemory::hold(const Json& report) {
  if (!report.is_object()) return "expected a record";
  auto text = [&](const char* key, std::optional<std::string>& out) -> bool {
    auto it = report.find(key);
    if (it == report.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::optional<std::string> session, view, language, front;
  if (!text("session", session)) return "the session is not text";
  if (!text("view", view)) return "the view is not text";
  if (!text("language", language)) return "the language is not text";
  if (!text("front", front)) return "the front tab is not a path";
  std::optional<std::set<std::string>> previews;
  if (auto it = report.find("previews"); it != report.end()) {
    if (!it->is_array()) return "the previews are not a list of paths";
    previews.emplace();
    for (const Json& path : *it) {
      if (!path.is_string()) return "the previews are not a list of paths";
      previews->insert(path.get<std::string>());
    }
  }
  std::lock_guard lock(mutex_);
  if (session) session_ = std::move(*session);
  if (view) view_ = std::move(*view);
  if (language && !language->empty()) language_ = std::move(*language);
  if (front) front_ = std::move(*front);
  if (previews) {
    // A stopped preview the user turned on again runs from now on, also at the next start.
    bool turned_on = false;
    for (const auto& path : *previews) turned_on |= stopped_previews_.erase(path) + stuck_added_.erase(path) > 0;
    if (turned_on) write_stopped_record();
    previews_ = std::move(*previews);
  }
  return {};
}

void PageMemory::page_stopped() {
  std::lock_guard lock(mutex_);
  recovered_ = true;
  record_stopped_previews();
}

void PageMemory::page_stuck() {
  std::lock_guard lock(mutex_);
  if (stuck_) return;
  stuck_ = true;
  record_stopped_previews();
}

void PageMemory::page_answers() {
  std::lock_guard lock(mutex_);
  if (!stuck_) return;
  stuck_ = false;
  // Only busy: what it ran may run again. A page stopped meanwhile keeps its record, and what an
  // earlier stop stopped stays stopped.
  if (recovered_) return;
  for (const auto& path : stuck_added_) stopped_previews_.erase(path);
  stuck_added_.clear();
  write_stopped_record();
}

void PageMemory::write_stopped_record() {
  if (!record_folder_) return;
  if (stopped_previews_.empty()) {
    std::error_code ec;
    std::filesystem::remove(*record_folder_ / kStoppedRecord, ec);
    return;
  }
  Json list = Json::array();
  for (const auto& path : stopped_previews_) list.push_back(path);
  write_record_list(*record_folder_ / kStoppedRecord, list);
}

// The front tab and every preview running a script, kept on disk at once: the end of the editor
// may come without a word (a forced quit, a kill).
void PageMemory::record_stopped_previews() {
  auto add = [&](const std::string& path) {
    if (stopped_previews_.insert(path).second) stuck_added_.insert(path);
  };
  for (const auto& path : previews_) add(path);
  if (!front_.empty()) add(front_);
  if (!stopped_previews_.empty()) write_stopped_record();
}

Json PageMemory::hand_back() {
  std::lock_guard lock(mutex_);
  Json stopped = Json::array();
  for (const auto& path : stopped_previews_) stopped.push_back(path);
  Json out{{"recovered", recovered_}, {"stoppedPreviews", std::move(stopped)}};
  if (recovered_ && !session_.empty()) out["session"] = session_;
  if (recovered_ && !view_.empty()) out["view"] = view_;
  recovered_ = false;
  stuck_ = false;
  previews_.clear();
  // The stopped previews stay stopped, in this run and the next ones, until the page says one runs.
  stuck_added_.clear();
  return out;
}

std::string PageMemory::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

std::optional<std::string> PageMemory::script_preview_in_front() const {
  std::lock_guard lock(mutex_);
  if (front_.empty() || !previews_.contains(front_)) return std::nullopt;
  return front_;
}

shell::CommandRouter route_page_keeping(shell::CommandRouter inner, HeldEdits& edits, PageMemory& memory) {
  return
      [&edits, &memory, inner = std::move(inner)](std::string_view name, Payload payload, shell::Responder& responder) {
        if (name == kHoldCommand) {
          const Json& args = payload.value;
          auto list = args.is_object() ? args.find("edits") : args.end();
          std::string refusal = list == args.end() ? "missing field `edits`" : memory.hold(args);
          if (refusal.empty()) refusal = edits.hold(*list);
          if (auto caret = args.find("caret"); refusal.empty() && caret != args.end())
            refusal = edits.hold_caret(*caret);
          responder.respond(refusal.empty() ? Reply::answer("null") : Reply::reject(refusal_of(name, refusal)));
          return true;
        }
        if (name == kTakeCommand) {
          Json back = memory.hand_back();
          Json held = edits.hand_back();
          back["edits"] = std::move(held["edits"]);
          back["seq"] = std::move(held["seq"]);
          back["kept"] = edits.kept_at_last_end();
          responder.respond(Reply::answer(to_compact_json(back)));
          return true;
        }
        return inner && inner(name, std::move(payload), responder);
      };
}

}  // namespace velto::gtk
