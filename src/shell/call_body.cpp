#include "shell/call_body.hpp"

namespace velto::shell {
namespace {

Result<Payload, std::string> decode(const CallBody& body) {
  std::string joined;
  std::string_view text;
  if (body.pieces.size() == 1) {
    text = body.pieces.front();
  } else {
    joined.reserve(body.size());
    for (std::string_view piece : body.pieces) joined += piece;
    text = joined;
  }
  if (body.raw) return Payload::bytes_payload(joined.empty() ? std::string(text) : std::move(joined));
  return Payload::parse(text.empty() ? std::string_view("{}") : text);
}

}  // namespace

CallBody CallBody::of(std::string text, bool raw) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  return CallBody{owned, {std::string_view(*owned)}, raw};
}

std::size_t CallBody::size() const {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  return total;
}

void decode_call_body(const AppHandle& app, CallBody body, DecodedCall done) {
  if (body.size() <= kLoopDecodeLimit) return done(decode(body));
  app.runtime().spawn([app, body = std::move(body), done = std::move(done)]() mutable {
    auto decoded = std::make_shared<Result<Payload, std::string>>(decode(body));
    // The host's buffers go here, off the loop.
    body = CallBody{};
    app.post([decoded, done = std::move(done)] { done(std::move(*decoded)); });
  });
}

}  // namespace velto::shell
