// Records what a connection sends: the XML text to a recording file and the
// binary blocks to a side file (the recording's name + ".bin"), with a
// reference element in their place. Used by the thread of the apartment that
// owns its connection.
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
  // Writes the closing element (unless appending) and closes both files.
  virtual void close() = 0;
};

// Opens the recording and writes its header before it returns; a file that
// cannot be opened raises and no recorder is made.
std::unique_ptr<ConversationRecorder> newConversationRecorder(std::unique_ptr<SetRecordingRec> config);

}  // namespace ks
