#pragma once
// A call's body read into its payload: on the event loop while the body is small, on a worker of
// the runtime when it is large, so that a big body (a file being saved, settings with thousands
// of projects) never holds the loop while other calls wait for it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/payload.hpp"
#include "ipc/result.hpp"
#include "shell/app_handle.hpp"

namespace velto::shell {

// Bodies up to this size are read on the loop: about ten milliseconds at most (settings with
// 20,000 projects are 2 MB).
inline constexpr std::size_t kLoopDecodeLimit = 1024 * 1024;

// A call's body as the host received it, in one piece or in several (joined where it is read),
// and whatever keeps those alive (the host's buffers): a worker reads them without a copy on the
// loop.
struct CallBody {
  std::shared_ptr<const void> owner;
  std::vector<std::string_view> pieces;
  // The bytes are the payload as they are (application/octet-stream), not JSON text.
  bool raw = false;

  static CallBody of(std::string text, bool raw = false);
  std::size_t size() const;
};

// Reads `body` (JSON text, "{}" when empty; or raw bytes) and hands the outcome to `done` on the
// event-loop thread: at once when it holds at most kLoopDecodeLimit bytes, otherwise once a
// worker has read it. The call is then dispatched when it is decoded: calls that arrive
// meanwhile do not wait for it.
using DecodedCall = std::function<void(Result<Payload, std::string>)>;
void decode_call_body(const AppHandle& app, CallBody body, DecodedCall done);

}  // namespace velto::shell
