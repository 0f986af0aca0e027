// Base of every generated record class. Its behaviour is driven by the
// class's schema and traits, so generated classes hold little more than
// fields. A record belongs to whoever holds it; one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kscore/records/XtagHandler.h"

namespace ks {

struct RecordTraits;

class XmlTagBase : public XtagHandler {
 public:
  ~XmlTagBase() override;

  void beginElement(ParseContext& ctx) override;
  void endElement(ParseContext& ctx) override;
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override;
  std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override;
  // Ignored, as any unknown child; a record that stores calls warns, since
  // the element is a call (a macro invocation) that will not run.
  bool beginUnhandledChild(ParseContext& ctx) override;
  void binaryData(ParseContext& ctx, const char* data, std::size_t length) override;
  std::string* textByIndex(int index) override;
  void reset() override;
  bool setAttribute(ParseContext& ctx, XtagAttrIterator& it) override;
  void parseAttributes(ParseContext& ctx) override;
  void checkRequired() override;
  void collectAttributes(AttributeCollector& collector) override;
  void composeChildren(QcfComposer& composer) override;
  DispatchEntry* dispatchEntries(ParseContext& ctx) override;
  void collectDispatchEntries(ParseContext& ctx, DispatchEntry* entries, int& count) override;
  bool isEmptyElement() const override;

 protected:
  XmlTagBase() = default;
  // The dispatch vector refers to this object's own parts: never copied.
  XmlTagBase(const XmlTagBase& other) : XtagHandler(other) {}
  XmlTagBase& operator=(const XmlTagBase& other);

  // What a constructor does instead of the full reset: the type name and
  // fresh base parts and storages; fields start at their defaults.
  void initRecord();
  const RecordTraits* traits() const;

 private:
  std::unique_ptr<DispatchEntry[]> dispatch_;
};

}  // namespace ks
