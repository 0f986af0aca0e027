// The conversation composer (the tilde layer and binary blocks over an XML
// composer, feeding an optional recorder) and the log form of a record.
// A composer belongs to one connection's thread; nothing is locked.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "kscore/markup/QcfComposer.h"

namespace ks {

class QcfComposerConfigRec;
class XtagHandler;

// `config` may be null: defaults (no indentation).
std::unique_ptr<QcfComposer> newQcfComposer(std::unique_ptr<QcfComposerConfigRec> config,
                                            QcfComposerCallback* sink);

// Collects one record's XML text: the log form.
class XmlOutput final : public QcfComposerCallback {
 public:
  // How much of each attribute's value and body text the form shows: as a
  // log line shows a page's or a peer's text, or whole (a transcript of
  // what a peer sent, read back by tests).
  enum class Texts { kCut, kWhole };
  explicit XmlOutput(const XtagHandler& record, Texts texts = Texts::kCut) : record_(record), texts_(texts) {}
  void write(const char* data, std::size_t length) override { text_.append(data, length); }
  void flush() override {}
  // The record's XML text, then "(" + its length + ")". Secret attributes
  // are written "***".
  void print(std::ostream& os);
  // Only the XML text, secrets masked, texts cut as asked.
  std::string text();

 private:
  const XtagHandler& record_;
  const Texts texts_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& os, const XtagHandler& record);

}  // namespace ks
