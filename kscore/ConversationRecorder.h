// Records what a connection sends: the XML text to a recording file and the
// binary blocks to a side file, with a reference element in their place.
// Used by the thread of the apartment that owns its connection.
#pragma once

#include <cstddef>
#include <memory>

namespace ks {

class SetRecordingRec;

class ConversationRecorder {
 public:
  virtual ~ConversationRecorder() = default;
  // Stream 0: the recording file; 1: the side file; others: nothing.
  virtual void write(int stream, const char* data, std::size_t length) = 0;
  // The block-recording steps for one binary block (length >= 1).
  virtual void recordBlock(const char* data, std::size_t length) = 0;
  virtual void close() = 0;
};

}  // namespace ks
