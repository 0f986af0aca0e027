// Builds the schema of a record class or the tag table of a protocol. The
// generated schema getters are sequences of calls on these builders, so the
// machinery lives here once and generated code stays thin. Used only while a
// schema is built, under the static-initialisation lock.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/KsMutex.h"
#include "kscore/records/ChildSlot.h"
#include "kscore/records/QcfProtocol.h"
#include "kscore/records/RecordList.h"
#include "kscore/records/RecordTraits.h"
#include "kscore/records/StorageSlot.h"
#include "kscore/records/XtagHandler.h"
#include "kscore/records/XtagSchemaImpl.h"

namespace ks {

template <typename M>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
  using Class = C;
  using Field = F;
};

template <auto M>
ChildSlot& childSlotAccess(XtagHandler& h) {
  return static_cast<typename MemberOf<decltype(M)>::Class&>(h).*M;
}
template <auto M>
RecordListBase& listAccess(XtagHandler& h) {
  return static_cast<typename MemberOf<decltype(M)>::Class&>(h).*M;
}
template <auto M>
StorageSlot& storageAccess(XtagHandler& h) {
  return static_cast<typename MemberOf<decltype(M)>::Class&>(h).*M;
}

template <typename T>
std::unique_ptr<XtagHandler> makeRecord() {
  return std::make_unique<T>();
}

template <typename M>
struct OpTraits;
template <typename P, typename R>
struct OpTraits<void (P::*)(std::unique_ptr<R>)> {
  using Protocol = P;
  using Record = R;
};

// Calls a protocol's tag operation with an owned record of the tag's class.
template <auto Op>
void protocolThunk(QcfProtocolBase* p, std::unique_ptr<XtagHandler> rec) {
  using T = OpTraits<decltype(Op)>;
  auto* target = static_cast<typename T::Protocol*>(p);
  (target->*Op)(xtagHandlerCast<typename T::Record>(std::move(rec)));
}

// The schema of a generated record class.
class RecordSchemaBuilder {
 public:
  RecordSchemaBuilder(XtagFactoryFn factory, const char* typeName, const char* source);

  // Attributes, in the order they are written.
  template <typename R>
  AttrDefRec& i32(const char* name, std::int32_t R::*f, std::int32_t def) {
    AttrDefRec& d = add(kAttrInt32, name);
    d.field.i32 = static_cast<std::int32_t XtagHandler::*>(f);
    d.defInt = def;
    return d;
  }
  template <typename R>
  AttrDefRec& u32(const char* name, std::uint32_t R::*f, std::uint32_t def) {
    AttrDefRec& d = add(kAttrUInt32, name);
    d.field.u32 = static_cast<std::uint32_t XtagHandler::*>(f);
    d.defInt = def;
    return d;
  }
  template <typename R>
  AttrDefRec& i64(const char* name, std::int64_t R::*f, std::int64_t def) {
    AttrDefRec& d = add(kAttrInt64, name);
    d.field.i64 = static_cast<std::int64_t XtagHandler::*>(f);
    d.defInt = def;
    return d;
  }
  template <typename R>
  AttrDefRec& time(const char* name, std::int64_t R::*f, std::int64_t def) {
    AttrDefRec& d = add(kAttrTime, name);
    d.field.i64 = static_cast<std::int64_t XtagHandler::*>(f);
    d.defInt = def;
    return d;
  }
  template <typename R>
  AttrDefRec& f64(const char* name, double R::*f, double def, int precision) {
    AttrDefRec& d = add(kAttrDouble, name);
    d.field.f64 = static_cast<double XtagHandler::*>(f);
    d.defDouble = def;
    d.precision = precision;
    return d;
  }
  template <typename R>
  AttrDefRec& boolean(const char* name, bool R::*f, bool def) {
    AttrDefRec& d = add(kAttrBool, name);
    d.field.b = static_cast<bool XtagHandler::*>(f);
    d.defBool = def;
    return d;
  }
  template <typename R>
  AttrDefRec& string(const char* name, std::string R::*f, const char* def) {
    AttrDefRec& d = add(kAttrString, name);
    d.field.str = static_cast<std::string XtagHandler::*>(f);
    d.defString = def;
    return d;
  }
  static AttrDefRec& required(AttrDefRec& d);
  static AttrDefRec& secret(AttrDefRec& d) {
    d.secret = true;
    return d;
  }

  // Bases, in dispatch order.
  template <auto M>
  void partBase(XtagSchemaGetter schema) {
    addPartBase(schema, &childSlotAccess<M>);
  }
  template <auto M>
  void storageBase(XtagSchemaGetter tagTable, std::unique_ptr<ProtocolStorage> (*newStorage)()) {
    addStorageBase(tagTable, &storageAccess<M>, newStorage);
  }

  // Children, written in the order they are declared.
  // A required child is checked at the end tag; `fieldName` names it in the text.
  template <auto M>
  void child(const char* element, XtagSchemaGetter schema, const char* requiredField = nullptr) {
    addChild(element, schema, &childSlotAccess<M>, requiredField);
  }
  template <auto M>
  void list(std::initializer_list<const char*> elements, XtagFactoryFn create, std::int32_t min,
            std::int32_t max, const char* fieldName, const char* className) {
    addList(elements, create, &listAccess<M>, min, max, fieldName, className);
  }

  // Items of the list last declared are written under the tag each carries
  // (one made in code keeps its type name) instead of the element name.
  void keepListItemTags() { traits_->lists.back().element = nullptr; }

  template <typename R>
  void xmlBody(std::string R::*f) {
    traits_->xmlBody = static_cast<std::string XtagHandler::*>(f);
  }
  template <typename R>
  void binaryBody(std::string R::*f) {
    traits_->binaryBody = static_cast<std::string XtagHandler::*>(f);
  }
  template <typename R>
  void text(std::int32_t index, std::string R::*f) {
    traits_->texts.push_back({index, static_cast<std::string XtagHandler::*>(f)});
  }
  void form(RecordTraits::Form f) { traits_->form = f; }
  void writeAll() { schema_->setFlags(1); }

  // Hands the finished schema over; it lives until the process ends.
  XtagSchema* finish();

 private:
  AttrDefRec& add(std::int32_t kind, const char* name);
  void addPartBase(XtagSchemaGetter schema, ChildSlotAccess part);
  void addStorageBase(XtagSchemaGetter tagTable, StorageAccess storage,
                      std::unique_ptr<ProtocolStorage> (*newStorage)());
  void addChild(const char* element, XtagSchemaGetter schema, ChildSlotAccess slot, const char* requiredField);
  void addList(std::initializer_list<const char*> elements, XtagFactoryFn create, ListAccess access,
               std::int32_t min, std::int32_t max, const char* fieldName, const char* className);

  std::unique_ptr<XtagSchemaImpl> schema_;
  std::unique_ptr<RecordTraits> traits_;
  std::vector<std::unique_ptr<AttrDefRec>> pending_;
};

// The tag table of a protocol: one protocol child per tag, and optionally a
// default entry for every other element name.
class TagTableBuilder {
 public:
  TagTableBuilder();
  void tag(const char* element, XtagSchemaGetter schema, XtagProtocolFn thunk);
  void defaultTag(const char* element, XtagSchemaGetter schema, XtagProtocolFn thunk);
  XtagSchema* finish();

 private:
  std::unique_ptr<XtagSchemaImpl> schema_;
};

}  // namespace ks
