#include "search_module/commands.hpp"

#include <optional>

#include "ipc/args.hpp"
#include "ipc/envelope.hpp"
#include "search_module/answer_text.hpp"
#include "search_module/replace.hpp"
#include "search_module/search.hpp"

namespace velto {

bool decode_value(const Json& v, CountedFile& out, std::string& err) {
  return read_record(
      v, out, "CountedFile", 2,
      [](RecordReader& r, CountedFile& c) { r.required("path", c.path, kPath).required("stamp", c.stamp); }, err);
}

namespace {

// Absent members take their defaults; null is refused like any other wrong type.
constexpr bool kNullIsValue = false;

Reply search_files_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode_args<SearchFilesArgs>(
      ctx, "SearchFilesArgs", 9,
      [](RecordReader& r, SearchFilesArgs& a) {
        r.required("path", a.path, kPath)
            .required("query", a.query)
            .with_default("regex", a.regex, false, kNullIsValue)
            .with_default("caseSensitive", a.case_sensitive, false, kNullIsValue)
            .with_default("wholeWord", a.whole_word, false, kNullIsValue)
            .with_default("maxResults", a.max_results, std::uint64_t{200}, kNullIsValue)
            .with_default("excludedPaths", a.excluded_paths, {}, kNullIsValue, kPathAsGiven)
            .with_default("fileExtension", a.file_extension, {}, kNullIsValue)
            .with_default("searchPath", a.search_path, {}, kNullIsValue, kPathOrRelative);
      },
      refused);
  if (!args) return refused;
  auto result = search_files(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(search_files_answer(result.value()));
}

Reply search_in_file_command(CommandContext& ctx) {
  Reply refused;
  auto args = decode_args<SearchInFileArgs>(
      ctx, "SearchInFileArgs", 5,
      [](RecordReader& r, SearchInFileArgs& a) {
        r.required("path", a.path, kPath)
            .required("query", a.query)
            .with_default("regex", a.regex, false, kNullIsValue)
            .with_default("caseSensitive", a.case_sensitive, false, kNullIsValue)
            .with_default("wholeWord", a.whole_word, false, kNullIsValue);
      },
      refused);
  if (!args) return refused;
  auto result = search_in_file(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  Json matches = Json::array();
  for (const auto& m : result->matches) matches.push_back(to_json(m));
  return Reply::answer(
      success_response(Json{{"matches", std::move(matches)}, {"incomplete", to_json(result->incomplete)}}));
}

// `replacement` is optional for a count: only a replacement needs one.
std::optional<ReplaceInFilesArgs> replace_args(CommandContext& ctx, bool needs_replacement, Reply& refused) {
  return decode_args<ReplaceInFilesArgs>(
      ctx, "ReplaceInFilesArgs", 10,
      [needs_replacement](RecordReader& r, ReplaceInFilesArgs& a) {
        r.required("path", a.path, kPath).required("query", a.query);
        if (needs_replacement)
          r.required("replacement", a.replacement);
        else
          r.with_default("replacement", a.replacement, {}, kNullIsValue);
        r.with_default("regex", a.regex, false, kNullIsValue)
            .with_default("caseSensitive", a.case_sensitive, false, kNullIsValue)
            .with_default("wholeWord", a.whole_word, false, kNullIsValue)
            .with_default("excludedPaths", a.excluded_paths, {}, kNullIsValue, kPathAsGiven)
            .with_default("fileExtension", a.file_extension, {}, kNullIsValue)
            .with_default("searchPath", a.search_path, {}, kNullIsValue, kPathOrRelative)
            .optional("countedFiles", a.counted_files);
      },
      refused);
}

Reply replace_in_files_command(CommandContext& ctx) {
  Reply refused;
  auto args = replace_args(ctx, true, refused);
  if (!args) return refused;
  auto result = replace_in_files(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(success_response(to_json(result.value())));
}

Reply count_replacements_command(CommandContext& ctx) {
  Reply refused;
  auto args = replace_args(ctx, false, refused);
  if (!args) return refused;
  auto result = count_replacements(*args);
  if (!result) return Reply::answer(error_response(result.error()));
  return Reply::answer(success_response(to_json(result.value())));
}

const CommandSpec kCommands[] = {
    {"search_files", Mode::Task, search_files_command},
    {"replace_in_files", Mode::Task, replace_in_files_command},
    {"count_replacements", Mode::Task, count_replacements_command},
    // A task, not on the event loop: a whole file of up to kSearchedFileLimit bytes is read.
    {"search_in_file", Mode::Task, search_in_file_command},
};

}  // namespace

CommandTable search_commands() { return kCommands; }

}  // namespace velto
