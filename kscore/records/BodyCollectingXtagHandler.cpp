/*
 * Turns the start tags, text and end tags that reach the record as unhandled content back into
 * XML, appended to body through a composer made on first use. endElement flushes and drops that
 * composer, then notes the size of body, which elementLines later compares to tell whether the
 * recorded lines still belong to the text.
 */
#include "kscore/records/BodyCollectingXtagHandler.h"

#include "kscore/markup/XmlComposer.h"
#include "kscore/records/ParseFrame.h"

namespace ks {

struct BodyCollectingXtagHandler::Collector final : XmlComposerCallback {
  explicit Collector(std::string* b) : body(b), composer(newXmlComposer(this)) {}
  void write(const char* data, std::size_t length) override { body->append(data, length); }
  std::string* body;
  std::unique_ptr<XmlComposer> composer;
};

BodyCollectingXtagHandler::BodyCollectingXtagHandler() = default;
BodyCollectingXtagHandler::~BodyCollectingXtagHandler() = default;

// The copy starts without a collector, since the source's collector writes into the source's body.
BodyCollectingXtagHandler::BodyCollectingXtagHandler(const BodyCollectingXtagHandler& other)
    : XmlTagBase(other), body(other.body), elementLines_(other.elementLines_), linesBodySize_(other.linesBodySize_) {}

BodyCollectingXtagHandler& BodyCollectingXtagHandler::operator=(const BodyCollectingXtagHandler& other) {
  XmlTagBase::operator=(other);
  body = other.body;
  elementLines_ = other.elementLines_;
  linesBodySize_ = other.linesBodySize_;
  // A collector left from before would carry its composer's state into the newly assigned text;
  // the next piece makes a fresh one.
  collector_.reset();
  return *this;
}

void BodyCollectingXtagHandler::ensureComposer() {
  if (!collector_) collector_ = std::make_unique<Collector>(&body);
}

const std::vector<std::int32_t>* BodyCollectingXtagHandler::elementLines() const {
  // Only sizes are compared: a body read at 40 bytes and since grown to 41 yields null.
  if (elementLines_.empty() || body.size() != linesBodySize_) return nullptr;
  return &elementLines_;
}

bool BodyCollectingXtagHandler::beginUnhandledChild(ParseContext& ctx) {
  ensureComposer();
  elementLines_.push_back(ctx.frame->xtagInfo.line);
  ctx.frame->write(*collector_->composer, ParseFrame::kStart);
  return true;
}

void BodyCollectingXtagHandler::endUnhandledChild(ParseContext& ctx) {
  ensureComposer();
  ctx.frame->write(*collector_->composer, ParseFrame::kEnd);
}

void BodyCollectingXtagHandler::characters(ParseContext&, const char* text, std::size_t length) {
  ensureComposer();
  collector_->composer->characters(text, static_cast<long>(length));
}

void BodyCollectingXtagHandler::reset() {
  XmlTagBase::reset();
  elementLines_.clear();
  linesBodySize_ = 0;
}

void BodyCollectingXtagHandler::endElement(ParseContext& ctx) {
  if (collector_) {
    collector_->composer->flush();
    collector_.reset();
  }
  // Must follow the flush, which can still append to body; a size taken earlier could make
  // elementLines return null.
  linesBodySize_ = body.size();
  XmlTagBase::endElement(ctx);
}

}  // namespace ks
