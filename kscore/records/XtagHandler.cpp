/*
 * Supplies the default behaviour of a handler: many hooks do nothing, and those that need a schema
 * pass the work to it when schema() returns one. parseAttributes() feeds the element's attributes
 * to setAttribute() one by one, and endChild() hands a finished child to the schema together with
 * the dispatch entries. compose() is the writing counterpart and calls the attribute and child
 * hooks in turn.
 */
#include "kscore/records/XtagHandler.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/markup/QcfComposer.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/XtagSchema.h"
#include "kscore/records/attributes/AttributeCollector.h"
#include "kscore/records/attributes/XtagAttrIterator.h"

namespace ks {

[[noreturn]] void failEmptyDispatch(const std::string& tag) {
  KS_FAIL_LOG(coreLogger(), "chdispargv->size()>0", "tag: " << tag);
}

XtagHandler::~XtagHandler() = default;

void XtagHandler::beginElement(ParseContext&) {}
void XtagHandler::endElement(ParseContext&) {}
bool XtagHandler::beginUnhandledChild(ParseContext&) { return false; }
void XtagHandler::endUnhandledChild(ParseContext&) {}

std::unique_ptr<XtagHandler> XtagHandler::createChildHandler(ParseContext& ctx) {
  XtagSchema* s = schema();
  return s ? s->createChildHandler(ctx) : nullptr;
}

std::unique_ptr<XtagHandler> XtagHandler::endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) {
  XtagSchema* s = schema();
  // Without a schema the child goes back to the caller, which owns it again.
  if (!s) return child;
  return s->attachChild(ctx, std::move(child), dispatchEntries(ctx));
}

void XtagHandler::characters(ParseContext&, const char*, std::size_t) {}

void XtagHandler::setTextByIndex(int index, const char* text) {
  if (std::string* s = textByIndex(index)) *s = text;
}

void XtagHandler::binaryData(ParseContext&, const char*, std::size_t) {}

void XtagHandler::compose(QcfComposer& composer) {
  XmlComposer& xml = composer.xmlComposer();
  // The collector must outlive the writing calls below, since the list they receive points to
  // strings it may own.
  AttributeCollector collector(composer.masksSecrets(), composer.cutsTexts());
  collectAttributes(collector);
  const char* const* list = collector.terminated();
  // composeChildren() runs only for a non-empty element, so an override that writes content needs
  // isEmptyElement() to return false.
  if (isEmptyElement()) {
    xml.emptyElement(info_.text.c_str(), list);
  } else {
    xml.startElement(info_.text.c_str(), list);
    composeChildren(composer);
    xml.endElement(info_.text.c_str());
  }
}

std::string* XtagHandler::textByIndex(int) { return nullptr; }
void XtagHandler::reset() {}

bool XtagHandler::setAttribute(ParseContext& ctx, XtagAttrIterator& it) {
  XtagSchema* s = schema();
  return s ? s->setAttribute(it, dispatchEntries(ctx)) : false;
}

void XtagHandler::parseAttributes(ParseContext& ctx) {
  XtagAttrIterator it(ctx);
  for (; it.hasMore(); it.next())
    if (!setAttribute(ctx, it)) it.warnUndefined();
}

void XtagHandler::checkRequired() {}
void XtagHandler::collectAttributes(AttributeCollector&) {}
void XtagHandler::composeChildren(QcfComposer&) {}
XtagSchema* XtagHandler::schema() const { return nullptr; }
DispatchEntry* XtagHandler::dispatchEntries(ParseContext&) { return nullptr; }

void XtagHandler::collectDispatchEntries(ParseContext&, DispatchEntry* entries, int& count) {
  // Only handler is set and target is left as it was; count ends one past the last filled entry.
  entries[count].handler = this;
  ++count;
}

bool XtagHandler::isEmptyElement() const { return true; }

XtagHandler* XtagHandler::cloneRaw() const { KS_FAIL("0 && \"clone() unsupported\""); }

}  // namespace ks
