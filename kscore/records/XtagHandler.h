// The polymorphic base of every record, root handler and body collector: the
// operations the parser drives while an element is read and the composer
// calls while it is written. A handler belongs to whoever holds it and is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kscore/base/XtagInfo.h"
#include "kscore/records/ParseContext.h"

namespace ks {

class XtagSchema;
class QcfComposer;
class XtagAttrIterator;
class AttributeCollector;

class XtagHandler {
 public:
  XtagHandler() = default;
  virtual ~XtagHandler();

  virtual void setXtagInfo(const XtagInfo& info) { info_ = info; }
  const XtagInfo& xtagInfo() const { return info_; }
  const std::string& tag() const { return info_.text; }
  void setTag(std::string_view tag) { info_.text = tag; }

  virtual void beginElement(ParseContext& ctx);
  virtual void endElement(ParseContext& ctx);
  virtual bool beginUnhandledChild(ParseContext& ctx);
  virtual void endUnhandledChild(ParseContext& ctx);
  virtual std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx);
  virtual std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child);
  virtual void characters(ParseContext& ctx, const char* text, std::size_t length);
  virtual void setTextByIndex(int index, const char* text);
  virtual void binaryData(ParseContext& ctx, const char* data, std::size_t length);
  virtual void compose(QcfComposer& composer);
  virtual std::string* textByIndex(int index);
  virtual void reset();
  virtual bool setAttribute(ParseContext& ctx, XtagAttrIterator& it);
  virtual void parseAttributes(ParseContext& ctx);
  virtual void checkRequired();
  virtual void collectAttributes(AttributeCollector& collector);
  virtual void composeChildren(QcfComposer& composer);
  virtual XtagSchema* schema() const;
  virtual DispatchEntry* dispatchEntries(ParseContext& ctx);
  virtual void collectDispatchEntries(ParseContext& ctx, DispatchEntry* entries, int& count);
  virtual bool isEmptyElement() const;
  // Records: a deep copy of the same class. Other handlers cannot be copied.
  virtual XtagHandler* cloneRaw() const;

  std::unique_ptr<XtagHandler> cloneHandler() const { return std::unique_ptr<XtagHandler>(cloneRaw()); }

 protected:
  XtagHandler(const XtagHandler&) = default;
  XtagHandler& operator=(const XtagHandler&) = default;

  XtagInfo info_;
};

// Converts an owned handler to a record class; null (and the handler
// deleted) when it is of another class.
template <typename T>
std::unique_ptr<T> xtagHandlerCast(std::unique_ptr<XtagHandler> h) {
  if (T* t = dynamic_cast<T*>(h.get())) {
    h.release();
    return std::unique_ptr<T>(t);
  }
  return nullptr;
}

}  // namespace ks
