#include "kscore/conversation/StreamFeeder.h"

#include <algorithm>
#include <cstdint>

#include "kscore/conversation/QcfParser.h"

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

void feedStream(QcfParser& parser, std::string_view stream, std::size_t chunk, const ChunkObserver& afterEach) {
  feedStream(
      parser, stream, [chunk](std::size_t left) { return chunk == 0 ? left : chunk; }, afterEach);
}

}  // namespace ks
