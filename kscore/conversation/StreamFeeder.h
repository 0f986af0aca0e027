// Feeds a conversation stream to a parser in pieces, as a socket would hand
// it over: a fixed number of bytes at a time, or piece sizes a caller picks
// (the fuzzer's). Every piece goes through parseStream, so a stream split
// anywhere must read as the whole. On the parser's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ks {

class ParseFrame;
class QcfParser;
struct ParseBuffer;

// The size of the next piece, given how many bytes are left (at least 1).
using ChunkSizer = std::function<std::size_t(std::size_t left)>;
// Told of each piece after the parser took it.
using ChunkObserver = std::function<void(const ParseBuffer& piece)>;

// `chunk` bytes at a time; 0 feeds the whole stream at once.
void feedStream(QcfParser& parser, std::string_view stream, std::size_t chunk,
                const ChunkObserver& afterEach = nullptr);
void feedStream(QcfParser& parser, std::string_view stream, const ChunkSizer& nextChunk,
                const ChunkObserver& afterEach = nullptr);

// Where a stream that could not be read went wrong, to the byte: `feed`
// takes the stream again from its start, on a parser as fresh as the one
// that failed, in the pieces `next` gives (an empty piece ends the stream);
// what lies before `before` goes in as given, the rest of the piece that
// holds it a byte at a time, and reading ends with that piece. The offset
// of the byte whose feeding raised; null when none did. A parser holds
// nothing across pieces that it would not across one, so the byte found is
// where any reading of the stream stops.
std::optional<std::uint64_t> findStreamFault(const std::function<std::string_view()>& next, std::uint64_t before,
                                             const std::function<void(std::string_view)>& feed);

// Whether `frame` is the "Conversation" element that a stream is read in,
// or a script's document element: directly below the document, it only
// wraps the records.
bool isOutermostConversation(const ParseFrame* frame);
// Whether `text`, read in `frame`, is text between the records of that
// element: records hold none, so input that has some is something else.
bool isTextBetweenRecords(const ParseFrame* frame, const char* text, std::size_t length);

}  // namespace ks
