#include "kscore/records/XtagHandler.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "kscore/base/KsLog.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/QcfProtocol.h"
#include "kscore/conversation/xml/XmlComposer.h"

namespace ks {
namespace {

[[noreturn]] void failEmptyDispatch(const std::string& tag) {
  KS_FAIL_LOG(coreLogger(), "chdispargv->size()>0", "tag: " << tag);
}

// A dispatch vector for one pass, on the stack for the usual small schemas.
class TempEntries {
 public:
  explicit TempEntries(int n) : heap_(n > kInline ? new DispatchEntry[n] : nullptr) {}
  DispatchEntry* data() { return heap_ ? heap_.get() : inline_; }

 private:
  static constexpr int kInline = 8;
  DispatchEntry inline_[kInline];
  std::unique_ptr<DispatchEntry[]> heap_;
};

}  // namespace

std::string requiredAttributeText(const char* name) {
  std::string t = name;
  t += ".size() > 0 && \"Unspecified @";
  t += name;
  t += "\"";
  return t;
}

// --- XtagAttrIterator ---------------------------------------------------

XtagAttrIterator::XtagAttrIterator(ParseContext& ctx) : ctx_(ctx), list_(&ctx.frame->attributes) {
  count_ = list_->size();
}

const std::string& XtagAttrIterator::name() const { return (*list_)[index_]; }

std::string_view XtagAttrIterator::value() {
  if (cached_) return *cached_;
  const std::string& raw = (*list_)[index_ + 1];
  if (!ctx_.callback || !ctx_.callback->filtersText()) return raw;
  cached_ = ctx_.callback->filterText(raw);
  return *cached_;
}

void XtagAttrIterator::next() {
  index_ += 2;
  cached_.reset();
}

void XtagAttrIterator::warnUndefined() {
  LOG4CPLUS_WARN(loaderLogger(), "Undefined attribute: " << name() << ", <" << ctx_.frame->tag << ">");
}

// --- AttributeCollector ---------------------------------------------------

void AttributeCollector::addOwned(const char* name, std::string value) {
  owned_.push_back(std::make_unique<std::string>(std::move(value)));
  add(name, owned_.back()->c_str());
}

void AttributeCollector::mask(std::string_view name) {
  for (std::size_t i = 0; i + 1 < list_.size(); i += 2)
    if (list_[i] && name == list_[i]) list_[i + 1] = "***";
}

const char* const* AttributeCollector::terminated() {
  list_.push_back(nullptr);
  return list_.data();
}

// --- XtagHandler defaults --------------------------------------------------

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
  AttributeCollector collector(composer.masksSecrets());
  collectAttributes(collector);
  const char* const* list = collector.terminated();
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
  entries[count].handler = this;
  ++count;
}

bool XtagHandler::isEmptyElement() const { return true; }

XtagHandler* XtagHandler::cloneRaw() const { KS_FAIL("0 && \"clone() unsupported\""); }

// --- Slots -------------------------------------------------------------------

ChildSlot::ChildSlot(const ChildSlot& other) : p_(other.p_ ? other.p_->cloneRaw() : nullptr) {}

ChildSlot& ChildSlot::operator=(const ChildSlot& other) {
  if (this != &other) {
    XtagHandler* copy = other.p_ ? other.p_->cloneRaw() : nullptr;
    delete p_;
    p_ = copy;
  }
  return *this;
}

ChildSlot& ChildSlot::operator=(ChildSlot&& other) noexcept {
  if (this != &other) {
    delete p_;
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

ChildSlot::~ChildSlot() { delete p_; }

void ChildSlot::setHandler(std::unique_ptr<XtagHandler> h) {
  delete p_;
  p_ = h.release();
}

std::unique_ptr<XtagHandler> ChildSlot::releaseHandler() {
  XtagHandler* p = p_;
  p_ = nullptr;
  return std::unique_ptr<XtagHandler>(p);
}

RecordListBase::RecordListBase(const RecordListBase& other) {
  items_.reserve(other.items_.size());
  try {
    for (XtagHandler* h : other.items_) items_.push_back(h ? h->cloneRaw() : nullptr);
  } catch (...) {
    clear();
    throw;
  }
}

RecordListBase& RecordListBase::operator=(const RecordListBase& other) {
  if (this != &other) {
    RecordListBase copy(other);
    clear();
    items_.swap(copy.items_);
  }
  return *this;
}

RecordListBase::~RecordListBase() { clear(); }

void RecordListBase::clear() {
  for (XtagHandler* h : items_) delete h;
  items_.clear();
}

StorageSlot::StorageSlot(const StorageSlot& other)
    : p_(other.p_ ? other.p_->cloneStorage() : nullptr) {}

StorageSlot& StorageSlot::operator=(const StorageSlot& other) {
  if (this != &other) p_ = other.p_ ? other.p_->cloneStorage() : nullptr;
  return *this;
}

// --- XmlTagBase --------------------------------------------------------------

XmlTagBase::~XmlTagBase() = default;

XmlTagBase& XmlTagBase::operator=(const XmlTagBase& other) {
  XtagHandler::operator=(other);
  dispatch_.reset();
  return *this;
}

const RecordTraits* XmlTagBase::traits() const {
  XtagSchema* s = schema();
  return s ? s->impl()->traits() : nullptr;
}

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
  dispatch_.reset();
  initRecord();
  for (const RecordTraits::Child& c : t->children) c.slot(*this).setHandler(nullptr);
  for (const RecordTraits::List& l : t->lists) l.list(*this).clear();
  if (t->xmlBody) (this->*(t->xmlBody)).clear();
  if (t->binaryBody) (this->*(t->binaryBody)).clear();
  XtagSchema* s = schema();
  const int n = s->levelCount();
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
    const RecordTraits::List& l = t->lists[static_cast<std::size_t>(-i - 1)];
    const std::size_t n = l.list(*this).size();
    if (l.min > 0 && n < static_cast<std::size_t>(l.min))
      raiseAssertion(l.minText.c_str(), t->source, __LINE__);
    if (l.max >= 0 && n > static_cast<std::size_t>(l.max))
      raiseAssertion(l.maxText.c_str(), t->source, __LINE__);
  }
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

std::unique_ptr<XtagHandler> XmlTagBase::createChildHandler(ParseContext& ctx) {
  return XtagHandler::createChildHandler(ctx);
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
  XtagSchemaImpl* impl = s->impl();
  if (impl->bases().empty()) return impl->setOwnAttribute(it, this);
  return s->setAttribute(it, dispatchEntries(ctx));
}

void XmlTagBase::parseAttributes(ParseContext& ctx) { XtagHandler::parseAttributes(ctx); }

void XmlTagBase::checkRequired() {
  XtagSchema* s = schema();
  if (!s) return;
  for (const AttrDefRec* d : s->impl()->attributes()) {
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
  collectDispatchEntries(ParseContext::empty(), entries.data(), count);
  s->writeAttributes(collector, entries.data());
}

void XmlTagBase::composeChildren(QcfComposer& composer) {
  const RecordTraits* t = traits();
  if (!t) return;
  for (const RecordTraits::Base& b : t->bases)
    if (b.storage)
      if (ProtocolStorage* st = b.storage(*this).storage()) st->composeAll(composer);
  auto writeChild = [&](XtagHandler* h, const char* element) {
    if (!h) return;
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
    if (!body.empty()) composer.xmlComposer().writeText(body.data(), static_cast<long>(body.size()), false);
  }
  if (t->binaryBody) {
    const std::string& body = this->*(t->binaryBody);
    if (!body.empty()) composer.writeBinary(body.data(), static_cast<long>(body.size()));
  }
}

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
  if (!t->bases.empty() || !t->children.empty() || !t->lists.empty()) return false;
  if (t->xmlBody && !(this->*(t->xmlBody)).empty()) return false;
  if (t->binaryBody && !(this->*(t->binaryBody)).empty()) return false;
  return true;
}

// --- BodyCollectingXtagHandler ---------------------------------------------

struct BodyCollectingXtagHandler::Collector final : XmlComposerCallback {
  explicit Collector(std::string* b) : body(b), composer(newXmlComposer(this)) {}
  void write(const char* data, std::size_t length) override { body->append(data, length); }
  std::string* body;
  std::unique_ptr<XmlComposer> composer;
};

BodyCollectingXtagHandler::BodyCollectingXtagHandler() = default;
BodyCollectingXtagHandler::~BodyCollectingXtagHandler() = default;

BodyCollectingXtagHandler::BodyCollectingXtagHandler(const BodyCollectingXtagHandler& other)
    : XmlTagBase(other), body(other.body) {}

BodyCollectingXtagHandler& BodyCollectingXtagHandler::operator=(const BodyCollectingXtagHandler& other) {
  XmlTagBase::operator=(other);
  body = other.body;
  collector_.reset();
  return *this;
}

void BodyCollectingXtagHandler::ensureComposer() {
  if (!collector_) collector_ = std::make_unique<Collector>(&body);
}

bool BodyCollectingXtagHandler::beginUnhandledChild(ParseContext& ctx) {
  ensureComposer();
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

void BodyCollectingXtagHandler::endElement(ParseContext& ctx) {
  if (collector_) {
    collector_->composer->flush();
    collector_.reset();
  }
  XmlTagBase::endElement(ctx);
}

// --- RootXtagHandlerBase -----------------------------------------------------

RootXtagHandlerBase::~RootXtagHandlerBase() = default;

DispatchEntry* RootXtagHandlerBase::dispatchEntries(ParseContext& ctx) {
  if (!dispatch_) {
    size_ = schema()->levelCount();
    if (size_ <= 0) failEmptyDispatch(ctx.frame ? ctx.frame->tag : std::string());
    dispatch_.reset(new DispatchEntry[size_]);
  }
  int count = 0;
  protocol_->collectDispatchTarget(*ctx.frame, dispatch_.get(), count, true);
  return dispatch_.get();
}

}  // namespace ks
