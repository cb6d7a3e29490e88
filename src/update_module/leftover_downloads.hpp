#pragma once
// Downloads are written to a temporary file in the updates folder and renamed when verified; a run
// killed part-way leaves its temporary behind. Every download holds the folder's lock shared, and
// the clean-up at start takes it alone, so it never removes what a running editor is writing.
#include <cstdint>
#include <filesystem>
#include <string>

#include "ipc/result.hpp"
#include "platform/unique_fd.hpp"

namespace velto::update {

// A download's temporary: this prefix and the six characters mkstemp picks.
inline constexpr const char* kTemporaryPattern = ".download-XXXXXX";

// Held for as long as a download writes into `folder`.
class DownloadInProgress {
 public:
  static Result<DownloadInProgress, std::string> enter(const std::filesystem::path& folder);

 private:
  explicit DownloadInProgress(platform::UniqueFd folder) : folder_(std::move(folder)) {}
  platform::UniqueFd folder_;
};

struct LeftoversRemoved {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Removes the temporaries of earlier runs from `folder`: regular files of ours named after
// kTemporaryPattern, and nothing when the folder is not ours or a download is in progress.
LeftoversRemoved remove_leftover_downloads(const std::filesystem::path& folder);

// The same for the updates folder, logged; the start-up step.
void remove_leftover_downloads_at_start();

}  // namespace velto::update
