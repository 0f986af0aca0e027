// The conversation composer that records write themselves through: an XML
// composer's output with the tilde layer, plus binary blocks, into a sink.
// Belongs to one connection's thread; owners flush before they delete it.
#pragma once

#include <cstddef>

#include "kscore/markup/XmlComposer.h"

namespace ks {

class ConversationRecorder;

// Where a conversation composer's bytes go.
class QcfComposerCallback {
 public:
  virtual ~QcfComposerCallback() = default;
  virtual void write(const char* data, std::size_t length) = 0;
  virtual void flush() = 0;
};

// Writes a conversation stream: an XML composer's output with the tilde layer,
// plus binary blocks.
class QcfComposer {
 public:
  virtual ~QcfComposer() = default;
  virtual XmlComposer& xmlComposer() = 0;
  virtual void writeBinary(const char* data, long length) = 0;
  // Not owned; null detaches.
  virtual void setRecorder(ConversationRecorder* recorder) = 0;
  virtual void flush() = 0;
  // True for the log form, where secret attribute values are written as "***".
  virtual bool masksSecrets() const { return false; }
  // True for a log form that shows each attribute's value and each body
  // text no longer than a line needs, with the count of what was cut: a
  // page's or a peer's text may be kilobytes.
  virtual bool cutsTexts() const { return false; }
};

}  // namespace ks
