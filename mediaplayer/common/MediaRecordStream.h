// Reads a conversation stream of media records (MediaSegment headers and MS
// samples, as a recorder sends them) and hands each record to a receiver as
// soon as its end tag is parsed, so long recordings never sit in memory
// whole. The input may open with a byte order mark and an XML declaration,
// as a script does. Used by the decode tools, the tests and the fuzz
// targets; one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "domainschema/MediaTransfer.gen.h"

namespace ks {

// Receives the records; delegates every tag to itself.
class MediaRecordReceiver : public MediaTransferProtocol {
 public:
  MediaTransferProtocol* delegate(const std::string&) override { return this; }
};

struct MediaRecordStream {
  // Bytes read so far and in total, after every chunk.
  using Progress = std::function<void(std::size_t done, std::size_t total)>;

  // False, with the reason in `error`, when the input is not whole media
  // records: what it is not, or that it ends inside a record, and the byte
  // at which reading stopped (found by reading it again up to there).
  // Records before the fault have been delivered.
  static bool parse(std::string_view stream, MediaRecordReceiver& receiver, std::string* error,
                    const Progress& progress = {});
  static bool readFile(const std::string& path, MediaRecordReceiver& receiver, std::string* error,
                       const Progress& progress = {});
};

}  // namespace ks
