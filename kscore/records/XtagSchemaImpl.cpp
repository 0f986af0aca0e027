/*
 * Matches an element's attributes and children to definitions and moves values between text and
 * record fields. A record is reached through a run of dispatch entries: the levels of each base in
 * the order the bases were added, then the class's own entry last. The recursive methods walk the
 * bases with a running offset into that run and take entries[levelCount_ - 1] for themselves, so
 * computeLevels() must run after the bases are added and before anything is dispatched. Attributes
 * are looked up on the own level first, children in the bases first.
 */
#include <cstring>

#include "kscore/records/ChildSlot.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/QcfProtocol.h"
#include "kscore/records/XtagSchemaImpl.h"
#include "kscore/records/attributes/AttributeCollector.h"
#include "kscore/records/attributes/XtagAttrIterator.h"

namespace ks {
namespace {

// A null name matches nothing. The lengths are compared first because the view need not be
// null-terminated.
bool sameName(const char* a, std::string_view b) {
  return a && std::strlen(a) == b.size() && std::memcmp(a, b.data(), b.size()) == 0;
}

// An explicit factory wins over the child's schema, whose getter is called only when a child is
// needed.
std::unique_ptr<XtagHandler> makeChild(const AttrDefRec* def) {
  if (def->create) return def->create();
  if (def->childSchema) return def->childSchema()->newRecord();
  return nullptr;
}

// `h` must be the handler of the level that owns `d`, since the member pointers are valid only on
// that level's class.
void storeValue(const AttrDefRec* d, XtagAttrIterator& it, XtagHandler* h) {
  switch (d->kind) {
    case kAttrInt32:
    case kAttrInt32Alias: h->*(d->field.i32) = it.intValue(); break;
    case kAttrUInt32:
    case kAttrUInt32Alias: h->*(d->field.u32) = it.uintValue(); break;
    case kAttrString: {
      std::string_view v = it.value();
      (h->*(d->field.str)).assign(v.data(), v.size());
      break;
    }
    case kAttrTime: h->*(d->field.i64) = it.timeValue(); break;
    case kAttrBool: h->*(d->field.b) = it.boolValue(); break;
    case kAttrInt64: h->*(d->field.i64) = it.int64Value(); break;
    case kAttrDouble: h->*(d->field.f64) = it.doubleValue(); break;
    default: break;  // bodies and children store nothing here
  }
}

// Integer defaults are held in 64 bits and narrowed here, so a uint32 default of 4294967295
// survives the cast.
void applyDefault(const AttrDefRec* d, XtagHandler* h) {
  switch (d->kind) {
    case kAttrInt32:
    case kAttrInt32Alias: h->*(d->field.i32) = static_cast<std::int32_t>(d->defInt); break;
    case kAttrUInt32:
    case kAttrUInt32Alias: h->*(d->field.u32) = static_cast<std::uint32_t>(d->defInt); break;
    case kAttrString: h->*(d->field.str) = d->defString; break;
    case kAttrTime:
    case kAttrInt64: h->*(d->field.i64) = d->defInt; break;
    case kAttrBool: h->*(d->field.b) = d->defBool; break;
    case kAttrDouble: h->*(d->field.f64) = d->defDouble; break;
    default: break;
  }
}

// Narrows as applyDefault() does, so an untouched field compares equal: a uint32 default held as
// -1 is 4294967295 on both sides.
bool equalsDefault(const AttrDefRec* d, XtagHandler* h) {
  switch (d->kind) {
    case kAttrInt32:
    case kAttrInt32Alias: return h->*(d->field.i32) == static_cast<std::int32_t>(d->defInt);
    case kAttrUInt32:
    case kAttrUInt32Alias: return h->*(d->field.u32) == static_cast<std::uint32_t>(d->defInt);
    case kAttrString: return h->*(d->field.str) == d->defString;
    case kAttrTime:
    case kAttrInt64: return h->*(d->field.i64) == d->defInt;
    case kAttrBool: return h->*(d->field.b) == d->defBool;
    case kAttrDouble: return h->*(d->field.f64) == d->defDouble;
    default: return true;
  }
}

void writeValue(const AttrDefRec* d, XtagHandler* h, AttributeCollector& c) {
  // Masking comes before any formatting, so the real value never enters the collector.
  if (d->secret && c.maskSecrets()) {
    c.add(d->name, "***");
    return;
  }
  std::string v;
  switch (d->kind) {
    case kAttrInt32:
    case kAttrInt32Alias: v = std::to_string(h->*(d->field.i32)); break;
    case kAttrUInt32:
    case kAttrUInt32Alias: v = std::to_string(h->*(d->field.u32)); break;
    // Hands over a pointer into the record, so the string must not change or die before the
    // collected list has been used.
    case kAttrString: c.add(d->name, (h->*(d->field.str)).c_str()); return;
    case kAttrTime: attrtext::writeTime(v, h->*(d->field.i64)); break;
    case kAttrInt64: v = std::to_string(h->*(d->field.i64)); break;
    case kAttrBool: c.add(d->name, (h->*(d->field.b)) ? "Y" : "N"); return;
    case kAttrDouble: attrtext::writeDouble(v, h->*(d->field.f64), d->precision); break;
    default: return;
  }
  c.addOwned(d->name, std::move(v));
}

}  // namespace

std::unique_ptr<XtagSchemaImpl> newXtagSchemaImpl() { return std::make_unique<XtagSchemaImpl>(); }

void XtagSchemaImpl::computeLevels() {
  // One own level plus the bases' totals: two bases of 1 level each give 3. The bases must have
  // been computed already.
  levelCount_ = 1;
  for (XtagSchema* b : bases_) levelCount_ += b->levelCount();
}

void XtagSchemaImpl::addCustomChild(const char* name, XtagFactoryFn create, XtagAddFn add) {
  auto def = std::make_unique<AttrDefRec>();
  def->kind = kAttrCustom;
  def->name = name;
  def->create = create;
  def->add = add;
  // This pointer stays valid after the move below, which moves the owning pointer and not the
  // definition.
  children_.push_back(def.get());
  customDefinitions_.push_back(std::move(def));
}

const AttrDefRec* XtagSchemaImpl::findAttribute(std::string_view name) const {
  // Searched backwards, so the last definition added under a name wins.
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it)
    if (sameName((*it)->name, name)) return *it;
  return nullptr;
}

const AttrDefRec* XtagSchemaImpl::findChild(std::string_view name) const {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (sameName((*it)->name, name)) return *it;
  return nullptr;
}

std::unique_ptr<XtagHandler> XtagSchemaImpl::createChildHandler(ParseContext& ctx) {
  // The first base to yield a handler ends the search, so even a base's default child comes before
  // a child named here.
  for (XtagSchema* b : bases_)
    if (std::unique_ptr<XtagHandler> h = b->createChildHandler(ctx)) return h;
  if (const AttrDefRec* def = findChild(ctx.frame->tag)) return makeChild(def);
  if (defaultChild_) return makeChild(defaultChild_);
  return nullptr;
}

std::unique_ptr<XtagHandler> XtagSchemaImpl::attachChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child,
                                                         DispatchEntry* entries) {
  int offset = 0;
  for (XtagSchema* b : bases_) {
    // Null means the base took the child; otherwise ownership comes back and the next level tries.
    child = b->attachChild(ctx, std::move(child), entries + offset);
    if (!child) return nullptr;
    offset += b->levelCount();
  }
  // With two one-level bases the offsets above are 0 and 1, and the own entry is entries[2].
  DispatchEntry& own = entries[levelCount_ - 1];
  const AttrDefRec* def = findChild(child->tag());
  if (!def) {
    // A tag without a definition goes to the default child's protocol function; without a target
    // the child returns to the caller.
    if (!defaultChild_ || !own.target) return child;
    defaultChild_->protocolFn(own.target, std::move(child));
    return nullptr;
  }
  switch (def->kind) {
    case kAttrChild:
      def->childSlot(*own.handler).setHandler(std::move(child));
      return nullptr;
    case kAttrProtocolChild:
      if (!own.target) return child;
      def->protocolFn(own.target, std::move(child));
      return nullptr;
    default:
      return def->add ? def->add(ctx, std::move(child), &own) : std::move(child);
  }
}

void XtagSchemaImpl::addAttribute(const AttrDefRec* def) { attributes_.push_back(def); }

bool XtagSchemaImpl::setOwnAttribute(XtagAttrIterator& it, XtagHandler* handler) {
  const AttrDefRec* d = findAttribute(it.name());
  if (!d) return false;
  storeValue(d, it, handler);
  return true;
}

bool XtagSchemaImpl::setAttribute(XtagAttrIterator& it, DispatchEntry* entries) {
  // The own level comes first, so an attribute defined again here hides the base's, whose field
  // this call leaves alone.
  if (setOwnAttribute(it, entries[levelCount_ - 1].handler)) return true;
  int offset = 0;
  for (XtagSchema* b : bases_) {
    if (b->setAttribute(it, entries + offset)) return true;
    offset += b->levelCount();
  }
  return false;
}

void XtagSchemaImpl::applyDefaults(DispatchEntry* entries) {
  int offset = 0;
  for (XtagSchema* b : bases_) {
    b->applyDefaults(entries + offset);
    offset += b->levelCount();
  }
  XtagHandler* h = entries[levelCount_ - 1].handler;
  if (!h) return;
  for (const AttrDefRec* d : attributes_) applyDefault(d, h);
}

void XtagSchemaImpl::writeAttributes(AttributeCollector& collector, DispatchEntry* entries) {
  int offset = 0;
  for (XtagSchema* b : bases_) {
    b->writeAttributes(collector, entries + offset);
    offset += b->levelCount();
  }
  XtagHandler* h = entries[levelCount_ - 1].handler;
  if (!h) return;
  // Bit 0 of the flags writes attributes even when they hold their defaults.
  const bool all = (flags_ & 1) != 0;
  for (const AttrDefRec* d : attributes_)
    if (all || !equalsDefault(d, h)) writeValue(d, h, collector);
}

void XtagSchemaImpl::setBodyDef(const AttrDefRec* def) {
  if (def->kind == kAttrBinaryBody)
    binaryBody_ = def;
  else if (def->kind == kAttrXmlBody)
    xmlBody_ = def;
}

// Shares one list with protocol and custom children, so findChild() searches them together and
// attachChild() tells them apart by kind.
void XtagSchemaImpl::addChildRecord(const AttrDefRec* def) { children_.push_back(def); }
void XtagSchemaImpl::addProtocolChild(const AttrDefRec* def) { children_.push_back(def); }

std::unique_ptr<XtagHandler> XtagSchemaImpl::newRecord() { return factory_ ? factory_() : nullptr; }

}  // namespace ks
