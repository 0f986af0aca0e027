#include "kscore/conversation/StreamFeeder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/records/ParseFrame.h"

namespace ks {
namespace {

// A parse buffer counts in 32 bits: longer streams go in pieces of this.
constexpr std::size_t kLongestPiece = std::size_t{1} << 30;

}  // namespace

void feedStream(QcfParser& parser, std::string_view stream, const ChunkSizer& nextChunk,
                const ChunkObserver& afterEach) {
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t left = stream.size() - at;
    ParseBuffer piece;
    piece.data = stream.data() + at;
    piece.length =
        static_cast<std::int32_t>(std::clamp<std::size_t>(nextChunk(left), 1, std::min(left, kLongestPiece)));
    parser.parseStream(piece);
    if (afterEach) afterEach(piece);
    at += static_cast<std::size_t>(piece.length);
  }
}

std::optional<std::uint64_t> findStreamFault(const std::function<std::string_view()>& next, std::uint64_t before,
                                             const std::function<void(std::string_view)>& feed) {
  std::uint64_t at = 0;
  try {
    for (std::string_view piece = next(); !piece.empty(); piece = next()) {
      const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), before - std::min(before, at)));
      if (whole > 0) feed(piece.substr(0, whole));
      at += whole;
      for (std::size_t i = whole; i < piece.size(); ++i, ++at) feed(piece.substr(i, 1));
      // The fault lies in the piece at `before`: past it, a reading that
      // has not raised (a receiver's own failure the first time) would feed
      // the rest of a large input a byte at a time, and find nothing.
      if (whole < piece.size()) return std::nullopt;
    }
  } catch (const AssertionException&) {
    return at;
  } catch (const std::exception&) {
    return at;
  }
  return std::nullopt;
}

void feedStream(QcfParser& parser, std::string_view stream, std::size_t chunk, const ChunkObserver& afterEach) {
  feedStream(
      parser, stream, [chunk](std::size_t left) { return chunk == 0 ? left : chunk; }, afterEach);
}

bool isOutermostConversation(const ParseFrame* frame) {
  return frame && frame->tag == "Conversation" && frame->parent && !frame->parent->parent;
}

bool isTextBetweenRecords(const ParseFrame* frame, const char* text, std::size_t length) {
  return isOutermostConversation(frame) &&
         std::any_of(text, text + length, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace ks
