#include "search_module/commands.hpp"

#include <optional>

#include "ipc/declare.hpp"
#include "ipc/envelope.hpp"
#include "search_module/answer_text.hpp"
#include "search_module/replace.hpp"
#include "search_module/search.hpp"

namespace velto {

// Not of internal linkage: TsType<CountedFile> below names it.
inline constexpr auto kCountedFile = declare<CountedFile>("CountedFile", required("path", &CountedFile::path, kPath),
                                                          required("stamp", &CountedFile::stamp));

template <>
struct TsType<CountedFile> : DeclaredTs<kCountedFile> {};

bool decode_value(const Json& v, CountedFile& out, std::string& err) {
  return read_declared(v, out, kCountedFile, err);
}

namespace {

// Absent members take their defaults; null is refused like any other wrong type.
constexpr auto kSearchFilesArgs = declare<SearchFilesArgs>(
    "SearchFilesArgs", required("path", &SearchFilesArgs::path, kPath), required("query", &SearchFilesArgs::query),
    with_default_not_null("regex", &SearchFilesArgs::regex),
    with_default_not_null("caseSensitive", &SearchFilesArgs::case_sensitive),
    with_default_not_null("wholeWord", &SearchFilesArgs::whole_word),
    with_default_not_null("maxResults", &SearchFilesArgs::max_results),
    with_default_not_null("excludedPaths", &SearchFilesArgs::excluded_paths, kPathAsGiven),
    with_default_not_null("fileExtension", &SearchFilesArgs::file_extension),
    with_default_not_null("searchPath", &SearchFilesArgs::search_path, kPathOrRelative));

constexpr auto kSearchInFileArgs = declare<SearchInFileArgs>(
    "SearchInFileArgs", required("path", &SearchInFileArgs::path, kPath), required("query", &SearchInFileArgs::query),
    with_default_not_null("regex", &SearchInFileArgs::regex),
    with_default_not_null("caseSensitive", &SearchInFileArgs::case_sensitive),
    with_default_not_null("wholeWord", &SearchInFileArgs::whole_word));

// `replacement` is optional for a count: only a replacement needs one.
template <class Replacement>
constexpr auto replace_record(Replacement replacement) {
  using A = ReplaceInFilesArgs;
  return declare<A>("ReplaceInFilesArgs", required("path", &A::path, kPath), required("query", &A::query), replacement,
                    with_default_not_null("regex", &A::regex),
                    with_default_not_null("caseSensitive", &A::case_sensitive),
                    with_default_not_null("wholeWord", &A::whole_word),
                    with_default_not_null("excludedPaths", &A::excluded_paths, kPathAsGiven),
                    with_default_not_null("fileExtension", &A::file_extension),
                    with_default_not_null("searchPath", &A::search_path, kPathOrRelative),
                    optional("countedFiles", &A::counted_files));
}
constexpr auto kReplaceInFilesArgs = replace_record(required("replacement", &ReplaceInFilesArgs::replacement));
constexpr auto kCountReplacementsArgs =
    replace_record(with_default_not_null("replacement", &ReplaceInFilesArgs::replacement));

Reply search_files_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kSearchFilesArgs, refused);
  if (!args) return refused;
  auto result = search_files(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(search_files_answer(result.value()));
}

Reply search_in_file_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kSearchInFileArgs, refused);
  if (!args) return refused;
  auto result = search_in_file(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  Json matches = Json::array();
  for (const auto& m : result->matches) matches.push_back(to_json(m));
  return Reply::answer(
      success_response(Json{{"matches", std::move(matches)}, {"incomplete", to_json(result->incomplete)}}));
}

Reply replace_in_files_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kReplaceInFilesArgs, refused);
  if (!args) return refused;
  auto result = replace_in_files(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(success_response(to_json(result.value())));
}

Reply count_replacements_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode(ctx, kCountReplacementsArgs, refused);
  if (!args) return refused;
  auto result = count_replacements(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(success_response(to_json(result.value())));
}

const CommandSpec kCommands[] = {
    {"search_files", Mode::Task, search_files_command, describe<kSearchFilesArgs>, "unknown"},
    {"replace_in_files", Mode::Task, replace_in_files_command, describe<kReplaceInFilesArgs>, "unknown"},
    {"count_replacements", Mode::Task, count_replacements_command, describe<kCountReplacementsArgs>, "ReplaceResult"},
    // A task, not on the event loop: a whole file of up to kSearchedFileLimit bytes is read.
    {"search_in_file", Mode::Task, search_in_file_command, describe<kSearchInFileArgs>, "unknown"},
};

}  // namespace

CommandTable search_commands() { return kCommands; }

}  // namespace velto
