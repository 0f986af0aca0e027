// A record that collects its unhandled inner XML into `body`, exactly as it
// was read. One thread at a time, like every record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kscore/records/XmlTagBase.h"

namespace ks {

class BodyCollectingXtagHandler : public XmlTagBase {
 public:
  ~BodyCollectingXtagHandler() override;

  std::string body;

  bool beginUnhandledChild(ParseContext& ctx) override;
  void endUnhandledChild(ParseContext& ctx) override;
  void characters(ParseContext& ctx, const char* text, std::size_t length) override;
  void endElement(ParseContext& ctx) override;

 protected:
  BodyCollectingXtagHandler();
  BodyCollectingXtagHandler(const BodyCollectingXtagHandler& other);
  BodyCollectingXtagHandler& operator=(const BodyCollectingXtagHandler& other);

 private:
  struct Collector;
  void ensureComposer();
  std::unique_ptr<Collector> collector_;
};

}  // namespace ks
