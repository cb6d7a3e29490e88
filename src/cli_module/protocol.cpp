#include "cli_module/protocol.hpp"

#include <filesystem>

#include "cli_module/terminal_titles.hpp"
#include "core/app_state.hpp"
#include "ipc/args.hpp"
#include "ipc/json_text.hpp"
#include "ipc/lexical_path.hpp"
#include "ipc/payload.hpp"
#include "shell/secret.hpp"

namespace velto::cli {
namespace {

using shell::same_secret;

using SortedJson = nlohmann::json;  // member names in ascending order, as the bridge writes them

std::string fail(const std::string& text) { return cli_response(false, nullptr, &text); }
std::string ok(const SortedJson& data = nullptr) { return cli_response(true, data, nullptr); }

std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::size_t limit_arg(const Json& args) {
  if (args.is_object()) {
    auto it = args.find("limit");
    if (it != args.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
      return static_cast<std::size_t>(it->get<std::uint64_t>());
  }
  return 200;
}

SortedJson entries_as_values(const std::vector<LogEntry>& entries) {
  SortedJson out = SortedJson::array();
  for (const auto& e : entries)
    out.push_back(
        {{"id", e.id}, {"timestamp", e.timestamp}, {"level", e.level}, {"source", e.source}, {"message", e.message}});
  return out;
}

// Deeper than any request the client builds, shallow enough that reading it costs nothing.
constexpr int kMaxRequestDepth = 64;

// What a linear look at a request line, before anything in it is decoded, tells: the raw text of
// the top-level member `token` when it is a plain string given once, and whether the line nests
// deeper than the bound. It decodes nothing.
struct RequestGlance {
  std::optional<std::string_view> token;
  bool too_deep = false;
};

class RequestScanner {
 public:
  explicit RequestScanner(std::string_view text) : s_(text) {}

  RequestGlance glance() {
    RequestGlance found;
    int tokens = 0;
    space();
    if (!take('{')) return found;
    space();
    if (take('}')) return found;
    while (true) {
      space();
      std::string_view key;
      if (!string(&key)) break;
      space();
      if (!take(':')) break;
      space();
      if (key == "token") {
        ++tokens;
        std::string_view value;
        if (at('"') && string(&value) && value.find('\\') == std::string_view::npos)
          found.token = value;
        else
          found.token.reset();
      } else if (!skip_value()) {
        break;
      }
      space();
      if (!take(',')) break;
    }
    found.too_deep = too_deep_;
    if (tokens != 1) found.token.reset();
    return found;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // A string from its opening quote; `raw` is what stands between the quotes, escapes as written.
  bool string(std::string_view* raw) {
    if (!take('"')) return false;
    std::size_t start = i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == '"') {
        if (raw) *raw = s_.substr(start, i_ - start);
        ++i_;
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }
  // A member's value, one level below the request object.
  bool skip_value() {
    if (at('"')) return string(nullptr);
    if (!at('{') && !at('[')) {
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\n' &&
             s_[i_] != '\r')
        ++i_;
      return true;
    }
    int depth = 1;  // the request object
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        if (!string(nullptr)) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        if (++depth > kMaxRequestDepth) {
          too_deep_ = true;
          return false;
        }
      } else if ((c == '}' || c == ']') && --depth == 1) {
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool too_deep_ = false;
};

std::string log_query(const AppHandle& app, std::optional<std::string> level, std::size_t limit) {
  std::vector<LogEntry> entries;
  {
    auto state = app.state<SharedAppState>()->lock();
    entries = state->log_store.filter_log_entries(level, std::nullopt, limit);
  }
  return ok(entries_as_values(entries));
}

std::string seconds(int ms) { return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"; }

// The page does it: the reply waits for the page's answer.
CliOutcome to_page(const std::string& command, Json payload, SortedJson data = nullptr) {
  return {{}, false, PageRequest{command, "cli:" + command, std::move(payload), std::move(data)}};
}

}  // namespace

std::string page_reply(const PageRequest& request, const Json& answer) {
  auto flag = [&](const char* key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
  };
  if (flag("taken") == false)
    return fail("The editor's window is not ready (its page is loading): " + request.command + " was not done");
  if (flag("ok") == true) return ok(request.data);
  auto error = answer.find("error");
  std::string why = error != answer.end() && error->is_string() ? error->get<std::string>() : "it did not say why";
  return fail(why);
}

std::string silent_page_reply(const PageRequest& request, bool taken, const PageBounds& bounds) {
  if (!taken)
    return fail("The editor's window is not answering: it did not take " + request.command + " within " +
                seconds(bounds.takes_ms));
  return fail("The editor's window took " + request.command + " but did not finish it within " +
              seconds(bounds.does_ms));
}

std::string cli_response(bool ok_flag, const SortedJson& data, const std::string* error) {
  // Members in the order ok, data, error; `data` keeps its sorted member order.
  Json error_value = error ? Json(*error) : Json(nullptr);
  return "{\"ok\":" + std::string(ok_flag ? "true" : "false") +
         ",\"data\":" + data.dump(-1, ' ', false, SortedJson::error_handler_t::replace) +
         ",\"error\":" + to_compact_json(error_value) + "}\n";
}

CliOutcome run_cli_request(const std::string& line, const AppHandle& app, const std::string& token) {
  // Only clients that can read our private token file may talk to the editor, and nothing of
  // what others send is decoded: the token is found by a linear look first.
  RequestGlance glance = RequestScanner(line).glance();
  if (glance.too_deep)
    return {fail("Invalid request: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels")};
  if (!glance.token || !same_secret(*glance.token, token)) return {fail("Unauthorized")};

  auto parsed = parse_json_text(line);
  if (!parsed) return {fail("Invalid request: " + parsed.error())};
  const Json& request = parsed->value;
  // The reader's description of a request that is JSON but no CliRequest, with where it stops.
  auto invalid = [&](const std::string& reason, const Json& site) {
    return CliOutcome{fail("Invalid request: " + reason + position_suffix(line, request, &site))};
  };
  if (!request.is_object())
    return invalid("invalid type: " + describe_unexpected(request) + ", expected struct CliRequest", request);
  if (const auto& twice = parsed->duplicate_members.top_level(); !twice.empty())
    return invalid("duplicate field `" + *twice.begin() + "`", request);
  auto command_it = request.find("command");
  if (command_it == request.end()) return invalid("missing field `command`", request);
  if (!command_it->is_string())
    return invalid("invalid type: " + describe_unexpected(*command_it) + ", expected a string", *command_it);
  auto args_it = request.find("args");
  if (args_it == request.end()) return invalid("missing field `args`", request);

  // The reader's view of the token must agree with the look's.
  auto token_it = request.find("token");
  if (token_it == request.end() || !token_it->is_string() || !same_secret(token_it->get<std::string>(), token))
    return {fail("Unauthorized")};

  const std::string command = command_it->get<std::string>();
  const Json& args = *args_it;
  if (command == "ping") {
    std::string message = "test";
    if (args.is_object() && args.contains("message") && args["message"].is_string()) message = args["message"];
    return {ok(SortedJson{{"message", "pong: " + message}})};
  }
  if (command == "get_logs") {
    std::optional<std::string> level;
    if (args.is_object() && args.contains("level") && args["level"].is_string())
      level = args["level"].get<std::string>();
    return {log_query(app, level, limit_arg(args))};
  }
  if (command == "get_errors") return {log_query(app, std::string("error"), limit_arg(args))};
  if (command == "clear_logs") {
    app.state<SharedAppState>()->lock()->log_store.clear();
    release_free_memory();
    return {ok()};
  }
  if (command == "get_status") {
    std::size_t logs, recent, terminals;
    {
      auto state = app.state<SharedAppState>()->lock();
      logs = state->log_store.size();
      recent = state->recent_files.size();
      terminals = state->terminal_sessions.size();
    }
    return {ok(SortedJson{{"log_count", logs}, {"recent_files_count", recent}, {"terminal_count", terminals}})};
  }
  if (command == "list_terminals") {
    SortedJson list = SortedJson::array();
    {
      auto state = app.state<SharedAppState>()->lock();
      for (const auto& [id, title] : terminal_titles(*state)) list.push_back({{"id", id}, {"title", title}});
    }
    return {ok(list)};
  }
  if (command == "open_file" || command == "open_folder") {
    std::string path = text_arg(args, "path");
    if (path.empty()) return {fail("Missing 'path' argument")};
    if (std::string problem = path_problem("path", path); !problem.empty())
      return {fail("Invalid argument: " + problem)};
    // The tab gets the spelling the file commands read and write.
    path = lexical_path(path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return {fail((command == "open_file" ? "File does not exist: " : "Path does not exist: ") + path)};
    if (command == "open_file") {
      // A folder would open as a tab that can show nothing.
      if (std::filesystem::is_directory(path, ec)) return {fail("Not a file: " + path)};
      std::string name = std::filesystem::path(path).filename().string();
      if (name.empty()) name = "file";
      SortedJson payload{{"name", name}, {"path", path}};
      return to_page(command, Json::parse(payload.dump()), payload);
    }
    // A file would become an empty workspace: refused instead of sent on.
    if (!std::filesystem::is_directory(path, ec)) return {fail("Not a folder: " + path)};
    return to_page(command, path, SortedJson{{"path", path}});
  }
  if (command == "save_file" || command == "close_file") {
    std::string path = text_arg(args, "path");
    if (std::string problem = path_problem("path", path); !problem.empty())
      return {fail("Invalid argument: " + problem)};
    return to_page(command, lexical_path(path));
  }
  if (command == "save_all_files" || command == "close_all_files") return to_page(command, nullptr);
  if (command == "click_button") {
    std::string id = text_arg(args, "buttonId");
    if (id.empty()) return {fail("Missing 'buttonId' argument")};
    return to_page(command, id);
  }
  if (command == "tail_logs") return {ok(), true};
  return {fail("Unknown command: " + command)};
}

}  // namespace velto::cli
