/*
 * Parses, checks, resets and writes a record from the tables in its schema and traits instead of
 * per-class code. On the way in, beginElement() sets the attributes and checks the required ones,
 * and endElement() checks children and list sizes. On the way out, the inherited compose() calls
 * collectAttributes() and composeChildren(). Attributes reach the fields of base parts through a
 * vector of dispatch entries, with the base levels ahead of the record itself. Parsing keeps that
 * vector in dispatch_, while reset() and collectAttributes() fill a temporary one.
 */
#include "kscore/records/XmlTagBase.h"

#include <algorithm>
#include <sstream>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/markup/QcfComposer.h"
#include "kscore/records/ChildSlot.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/QcfProtocol.h"
#include "kscore/records/RecordList.h"
#include "kscore/records/RecordTraits.h"
#include "kscore/records/StorageSlot.h"
#include "kscore/records/XtagSchema.h"
#include "kscore/records/attributes/AttributeCollector.h"

namespace ks {
namespace {

// A dispatch vector for one pass, on the stack for the usual small schemas.
class TempEntries {
 public:
  // Up to 8 levels fit in inline_; a ninth makes the constructor allocate, and data() then returns
  // the heap block.
  explicit TempEntries(int n) : heap_(n > kInline ? new DispatchEntry[n] : nullptr) {}
  DispatchEntry* data() { return heap_ ? heap_.get() : inline_; }

 private:
  static constexpr int kInline = 8;
  DispatchEntry inline_[kInline];
  std::unique_ptr<DispatchEntry[]> heap_;
};

}  // namespace

XmlTagBase::~XmlTagBase() = default;

XmlTagBase& XmlTagBase::operator=(const XmlTagBase& other) {
  XtagHandler::operator=(other);
  // The entries point at base parts that a derived class's assignment may replace, so the next
  // dispatchEntries() call has to collect them anew.
  dispatch_.reset();
  return *this;
}

const RecordTraits* XmlTagBase::traits() const {
  XtagSchema* s = schema();
  return s ? s->traits() : nullptr;
}

// traits() goes through the virtual schema(), so a constructor must call this from a class that
// already overrides schema(). From XmlTagBase's own constructor it would find no traits and do
// nothing.
void XmlTagBase::initRecord() {
  const RecordTraits* t = traits();
  if (!t) return;
  info_.text = t->typeName;
  for (const RecordTraits::Base& b : t->bases) {
    if (b.part)
      b.part(*this).setHandler(b.schema()->newRecord());
    else if (b.storage)
      b.storage(*this).setStorage(b.newStorage());
  }
}

void XmlTagBase::reset() {
  const RecordTraits* t = traits();
  if (!t) return;
  // Dropped before initRecord() replaces the parts and storages, or the next parse would use
  // entries of the old ones.
  dispatch_.reset();
  initRecord();
  for (const RecordTraits::Child& c : t->children) c.slot(*this).setHandler(nullptr);
  for (const RecordTraits::List& l : t->lists) l.list(*this).clear();
  if (t->xmlBody) (this->*(t->xmlBody)).clear();
  if (t->binaryBody) (this->*(t->binaryBody)).clear();
  XtagSchema* s = schema();
  const int n = s->levelCount();
  // Defaults are applied through entries collected after initRecord(), so that the new parts are
  // the ones filled.
  TempEntries entries(n);
  int count = 0;
  collectDispatchEntries(ParseContext::empty(), entries.data(), count);
  s->applyDefaults(entries.data());
}

void XmlTagBase::beginElement(ParseContext& ctx) {
  parseAttributes(ctx);
  checkRequired();
}

void XmlTagBase::endElement(ParseContext&) {
  const RecordTraits* t = traits();
  if (!t) return;
  for (std::int32_t i : t->childOrder) {
    if (i >= 0) {
      const RecordTraits::Child& c = t->children[static_cast<std::size_t>(i)];
      if (!c.requiredText.empty() && !c.slot(*this).handler())
        raiseAssertion(c.requiredText.c_str(), t->source, __LINE__);
      continue;
    }
    // A negative entry i names a list: -1 gives lists[0], -3 gives lists[2].
    const RecordTraits::List& l = t->lists[static_cast<std::size_t>(-i - 1)];
    const std::size_t n = l.list(*this).size();
    // The sign tests guard the casts, since a negative limit would become a huge std::size_t and,
    // as a minimum, reject the list. A max of 0 allows no items.
    if (l.min > 0 && n < static_cast<std::size_t>(l.min))
      raiseAssertion(l.minText.c_str(), t->source, __LINE__);
    if (l.max >= 0 && n > static_cast<std::size_t>(l.max))
      raiseAssertion(l.maxText.c_str(), t->source, __LINE__);
  }
}

std::unique_ptr<XtagHandler> XmlTagBase::createChildHandler(ParseContext& ctx) {
  return XtagHandler::createChildHandler(ctx);
}

bool XmlTagBase::beginUnhandledChild(ParseContext& ctx) {
  const RecordTraits* t = traits();
  if (t && std::any_of(t->bases.begin(), t->bases.end(), [](const RecordTraits::Base& b) { return b.storage; })) {
    std::ostringstream where;
    ctx.frame->xtagInfo.writeTagPosition(where);
    LOG4CPLUS_WARN(coreLogger(), "Not run: " << where.str() << " is no call " << info_.text << " can store");
  }
  return false;
}

std::unique_ptr<XtagHandler> XmlTagBase::endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) {
  return XtagHandler::endChild(ctx, std::move(child));
}

void XmlTagBase::binaryData(ParseContext&, const char* data, std::size_t length) {
  const RecordTraits* t = traits();
  if (t && t->binaryBody) (this->*(t->binaryBody)).append(data, length);
}

std::string* XmlTagBase::textByIndex(int index) {
  const RecordTraits* t = traits();
  if (!t) return nullptr;
  for (const RecordTraits::Text& x : t->texts)
    if (x.index == index) return &(this->*(x.field));
  return nullptr;
}

bool XmlTagBase::setAttribute(ParseContext& ctx, XtagAttrIterator& it) {
  XtagSchema* s = schema();
  if (!s) return false;
  // Without bases the record is its own only level, so no dispatch vector is built.
  if (!s->hasBases()) return s->setOwnAttribute(it, this);
  return s->setAttribute(it, dispatchEntries(ctx));
}

void XmlTagBase::parseAttributes(ParseContext& ctx) { XtagHandler::parseAttributes(ctx); }

void XmlTagBase::checkRequired() {
  XtagSchema* s = schema();
  if (!s) return;
  for (const AttrDefRec* d : s->attributes()) {
    // The kind is tested before the field is read because field is a union, and str is valid only
    // for string attributes.
    if (d->required && d->kind == kAttrString && (this->*(d->field.str)).empty())
      raiseAssertion(d->requiredText.c_str(), traits() ? traits()->source : KS_ASSERT_SOURCE, __LINE__);
  }
}

void XmlTagBase::collectAttributes(AttributeCollector& collector) {
  XtagSchema* s = schema();
  if (!s) return;
  const int n = s->levelCount();
  if (n <= 0) failEmptyDispatch(std::string());
  TempEntries entries(n);
  int count = 0;
  // The context must carry a frame even though nothing is parsed, since a storage base
  // dereferences ctx.frame while its entries are collected.
  collectDispatchEntries(ParseContext::empty(), entries.data(), count);
  s->writeAttributes(collector, entries.data());
}

// Writes the storages first, then children and lists in childOrder, then the children of the base
// parts, and the bodies last. A part adds no element of its own, because composeChildren() is
// called on it and not compose().
void XmlTagBase::composeChildren(QcfComposer& composer) {
  const RecordTraits* t = traits();
  if (!t) return;
  for (const RecordTraits::Base& b : t->bases)
    if (b.storage)
      if (ProtocolStorage* st = b.storage(*this).storage()) st->composeAll(composer);
  auto writeChild = [&](XtagHandler* h, const char* element) {
    if (!h) return;
    // This changes the child itself, which keeps the slot's element name after writing.
    if (h->tag() != element) h->setTag(element);
    h->compose(composer);
  };
  for (std::int32_t i : t->childOrder) {
    if (i >= 0) {
      const RecordTraits::Child& c = t->children[static_cast<std::size_t>(i)];
      writeChild(c.slot(*this).handler(), c.element);
    } else {
      const RecordTraits::List& l = t->lists[static_cast<std::size_t>(-i - 1)];
      const RecordListBase& list = l.list(*this);
      for (std::size_t k = 0; k < list.size(); ++k) {
        XtagHandler* h = list.handlerAt(k);
        if (l.element)
          writeChild(h, l.element);
        else if (h)
          h->compose(composer);
      }
    }
  }
  for (const RecordTraits::Base& b : t->bases)
    if (b.part)
      if (XtagHandler* part = b.part(*this).handler()) part->composeChildren(composer);
  if (t->xmlBody) {
    const std::string& body = this->*(t->xmlBody);
    if (composer.cutsTexts() && body.size() > kLogTextLimit) {
      const std::string shown = cutText(body);
      composer.xmlComposer().writeText(shown.data(), static_cast<long>(shown.size()), false);
    } else if (!body.empty()) {
      composer.xmlComposer().writeText(body.data(), static_cast<long>(body.size()), false);
    }
  }
  if (t->binaryBody) {
    const std::string& body = this->*(t->binaryBody);
    if (!body.empty()) composer.writeBinary(body.data(), static_cast<long>(body.size()));
  }
}

// The vector is collected at the first call and reused until reset() or assignment drops it, so a
// part or storage must not be swapped in between.
DispatchEntry* XmlTagBase::dispatchEntries(ParseContext& ctx) {
  if (!dispatch_) {
    XtagSchema* s = schema();
    const int n = s ? s->levelCount() : 0;
    if (n <= 0) failEmptyDispatch(ctx.frame ? ctx.frame->tag : std::string());
    dispatch_.reset(new DispatchEntry[n]);
    int count = 0;
    collectDispatchEntries(ctx, dispatch_.get(), count);
  }
  return dispatch_.get();
}

// Walks the bases depth first and adds the record itself last. With one part that has no bases,
// entries[0] is the part, entries[1] is this record, and count grows by 2. The array needs room
// for levelCount() entries.
void XmlTagBase::collectDispatchEntries(ParseContext& ctx, DispatchEntry* entries, int& count) {
  if (const RecordTraits* t = traits()) {
    for (const RecordTraits::Base& b : t->bases) {
      if (b.part) {
        if (XtagHandler* part = b.part(*this).handler()) part->collectDispatchEntries(ctx, entries, count);
      } else if (b.storage) {
        if (ProtocolStorage* st = b.storage(*this).storage())
          st->asProtocol()->collectDispatchTarget(*ctx.frame, entries, count, false);
      }
    }
  }
  XtagHandler::collectDispatchEntries(ctx, entries, count);
}

bool XmlTagBase::isEmptyElement() const {
  const RecordTraits* t = traits();
  if (!t) return true;
  switch (t->form) {
    case RecordTraits::Form::kEmpty: return true;
    case RecordTraits::Form::kOpen: return false;
    case RecordTraits::Form::kAuto: break;
  }
  // Declaring a base, child or list is enough for separate start and end tags, even while the
  // slots are empty; a body counts only when it has content.
  if (!t->bases.empty() || !t->children.empty() || !t->lists.empty()) return false;
  if (t->xmlBody && !(this->*(t->xmlBody)).empty()) return false;
  if (t->binaryBody && !(this->*(t->binaryBody)).empty()) return false;
  return true;
}

}  // namespace ks
