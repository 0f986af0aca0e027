// A record that collects its unhandled inner XML into `body`, exactly as it
// was read. One thread at a time, like every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/records/XmlTagBase.h"

namespace ks {

class BodyCollectingXtagHandler : public XmlTagBase {
 public:
  ~BodyCollectingXtagHandler() override;

  std::string body;

  // The source line of each element of `body`, in document order, as the
  // parser read them; null when the body was not read from a source or was
  // changed since. The body's text keeps no line breaks (its composer
  // writes them as "&#10;"), so whoever runs it learns here where each
  // element was written.
  const std::vector<std::int32_t>* elementLines() const;

  bool beginUnhandledChild(ParseContext& ctx) override;
  void endUnhandledChild(ParseContext& ctx) override;
  void characters(ParseContext& ctx, const char* text, std::size_t length) override;
  void endElement(ParseContext& ctx) override;
  void reset() override;

 protected:
  BodyCollectingXtagHandler();
  BodyCollectingXtagHandler(const BodyCollectingXtagHandler& other);
  BodyCollectingXtagHandler& operator=(const BodyCollectingXtagHandler& other);

 private:
  struct Collector;
  void ensureComposer();
  std::unique_ptr<Collector> collector_;
  std::vector<std::int32_t> elementLines_;
  // The size of `body` the lines were read with.
  std::size_t linesBodySize_ = 0;
};

}  // namespace ks
