// The schema of a record class or the tag table of a protocol: what an
// element of it accepts (attributes, children, bodies) and how it is written.
// Built once under the static-initialisation lock and only read afterwards,
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kscore/records/attributes/XtagAttrDef.h"

namespace ks {

class XtagAttrIterator;
class AttributeCollector;
struct RecordTraits;

class XtagSchema {
 public:
  virtual ~XtagSchema() = default;
  virtual void addBaseSchema(XtagSchema* base) = 0;
  virtual void computeLevels() = 0;
  virtual void addCustomChild(const char* name, XtagFactoryFn create, XtagAddFn add) = 0;
  virtual std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) = 0;
  virtual std::unique_ptr<XtagHandler> attachChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child,
                                                   DispatchEntry* entries) = 0;
  virtual int levelCount() const = 0;
  virtual void addAttribute(const AttrDefRec* def) = 0;
  virtual bool setAttribute(XtagAttrIterator& it, DispatchEntry* entries) = 0;
  virtual void applyDefaults(DispatchEntry* entries) = 0;
  virtual void writeAttributes(AttributeCollector& collector, DispatchEntry* entries) = 0;
  virtual void setBodyDef(const AttrDefRec* def) = 0;
  virtual void addChildRecord(const AttrDefRec* def) = 0;
  virtual void addProtocolChild(const AttrDefRec* def) = 0;
  virtual void setFlags(std::int32_t flags) = 0;
  virtual void setDefaultChild(const AttrDefRec* def) = 0;
  virtual void setFactory(XtagFactoryFn factory) = 0;
  virtual std::unique_ptr<XtagHandler> newRecord() = 0;

  // What readers of a schema may ask: a record class's particulars (null for
  // tag tables), its own attribute definitions and its child definitions
  // (null when the element is not one of them).
  virtual const RecordTraits* traits() const = 0;
  virtual const std::vector<const AttrDefRec*>& attributes() const = 0;
  virtual const AttrDefRec* findChild(std::string_view name) const = 0;
  virtual const AttrDefRec* defaultChild() const = 0;
  virtual bool hasBases() const = 0;
  // The only attributes a schema without bases can set; the fast path of
  // such records, which need no dispatch vector.
  virtual bool setOwnAttribute(XtagAttrIterator& it, XtagHandler* handler) = 0;
};

}  // namespace ks
