// Tag records and their schemas: the handler interface the parser drives, the
// schema that says what a record class accepts and writes, and the slots that
// hold a record's owned children, lists, base parts and protocol storages.
//
// A record belongs to whoever holds it and is used by one thread at a time.
// Schemas are built once under the static-initialisation lock and only read
// afterwards, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kscore/base/AssertionException.h"

namespace ks {

class XtagHandler;
class XtagSchema;
class XtagSchemaImpl;
class ParseFrame;
class QcfParserCallback;
class QcfComposer;
class QcfProtocolBase;
class ProtocolStorage;

// One level of a record's dispatch vector: the object holding that level's
// fields and the protocol object receiving that level's protocol children.
struct DispatchEntry {
  QcfProtocolBase* target = nullptr;
  XtagHandler* handler = nullptr;
};

// What the parser hands to handler operations.
struct ParseContext {
  ParseFrame* frame = nullptr;
  QcfParserCallback* callback = nullptr;

  // A context with an empty frame and no callback, for composing.
  static ParseContext& empty();
};

enum XtagAttrType : std::int32_t {
  kAttrCustom = 0,
  kAttrInt32 = 1,
  kAttrString = 2,
  kAttrTime = 3,
  kAttrBool = 4,
  kAttrInt64 = 5,
  kAttrBinaryBody = 6,
  kAttrXmlBody = 7,
  kAttrChild = 8,
  kAttrProtocolChild = 9,
  kAttrUInt32 = 10,
  kAttrUInt32b = 11,
  kAttrInt32b = 12,
  kAttrDouble = 13,
};

// The readers and writers of the attribute kinds' text forms.
namespace attrtext {
std::int32_t readInt32(std::string_view s);
std::uint32_t readUInt32(std::string_view s);  // saturates at 4294967295; "-1" reads as 4294967295
std::int64_t readInt64(std::string_view s);
std::int64_t readTime(std::string_view s);  // "N" ticks, or "Nms" × 10000
bool readBool(std::string_view s);
double readDouble(std::string_view s);
void writeTime(std::string& out, std::int64_t ticks);
void writeDouble(std::string& out, double v, int precision);  // precision 0 means 6
}  // namespace attrtext

using XtagFactoryFn = std::unique_ptr<XtagHandler> (*)();
using XtagSchemaGetter = XtagSchema* (*)();
// Places a finished custom child; returns it when not taken.
using XtagAddFn = std::unique_ptr<XtagHandler> (*)(ParseContext&, std::unique_ptr<XtagHandler>,
                                                    DispatchEntry* level);
// Calls a protocol's tag operation with an owned record.
using XtagProtocolFn = void (*)(QcfProtocolBase*, std::unique_ptr<XtagHandler>);

class ChildSlot;
class RecordListBase;
class StorageSlot;
using ChildSlotAccess = ChildSlot& (*)(XtagHandler&);
using ListAccess = RecordListBase& (*)(XtagHandler&);
using StorageAccess = StorageSlot& (*)(XtagHandler&);

// Member pointers into the class of the definition's level.
union AttrField {
  std::int32_t XtagHandler::*i32;
  std::uint32_t XtagHandler::*u32;
  std::int64_t XtagHandler::*i64;
  double XtagHandler::*f64;
  bool XtagHandler::*b;
  std::string XtagHandler::*str;
};

// One definition of a schema.
struct AttrDefRec {
  std::int32_t kind = 0;
  const char* name = nullptr;
  // Default by kind: integers and times in i, bool in b, double in d, string in s.
  std::int64_t defInt = 0;
  double defDouble = 0;
  bool defBool = false;
  const char* defString = "";
  AttrField field{};
  XtagFactoryFn create = nullptr;
  XtagAddFn add = nullptr;
  XtagProtocolFn protocolFn = nullptr;
  XtagSchemaGetter childSchema = nullptr;
  ChildSlotAccess childSlot = nullptr;  // kind 8: where the child lives
  std::int32_t precision = 0;
  bool required = false;  // string attributes: must not be empty after parsing
  bool secret = false;    // masked as "***" in the log form
  std::string requiredText;  // "Name.size() > 0 && \"Unspecified @Name\""
};

// Iterates the attribute list of the element being parsed; values are
// substituted lazily, once, through the parser's callback.
class XtagAttrIterator {
 public:
  explicit XtagAttrIterator(ParseContext& ctx);
  const std::string& name() const;
  std::string_view value();
  std::int32_t intValue() { return attrtext::readInt32(value()); }
  std::uint32_t uintValue() { return attrtext::readUInt32(value()); }
  bool boolValue() { return attrtext::readBool(value()); }
  std::int64_t timeValue() { return attrtext::readTime(value()); }
  std::int64_t int64Value() { return attrtext::readInt64(value()); }
  double doubleValue() { return attrtext::readDouble(value()); }
  bool hasMore() const { return index_ + 1 < count_; }
  void next();
  void warnUndefined();
  ParseContext& context() { return ctx_; }

 private:
  ParseContext& ctx_;
  const std::vector<std::string>* list_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  std::optional<std::string> cached_;
};

// Properties and variables whose names contain "password" (any letter case)
// hold secrets: their values are masked in every log form.
bool isSecretName(std::string_view name);

// Collects the name/value list an element is written with.
class AttributeCollector {
 public:
  explicit AttributeCollector(bool maskSecrets = false) : maskSecrets_(maskSecrets) {}
  void add(const char* name, const char* value) {
    list_.push_back(name);
    list_.push_back(value);
  }
  // Keeps a formatted value alive until the element is written.
  void addOwned(const char* name, std::string value);
  const char* const* terminated();
  bool maskSecrets() const { return maskSecrets_; }
  // Writes "***" for the value of every attribute collected under `name`.
  void mask(std::string_view name);
  bool empty() const { return list_.empty(); }

 private:
  bool maskSecrets_;
  std::vector<const char*> list_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

// The polymorphic base of every record, root handler and body collector.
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

// An owning pointer to one child record; copying deep-copies it.
class ChildSlot {
 public:
  ChildSlot() = default;
  ChildSlot(const ChildSlot& other);
  ChildSlot& operator=(const ChildSlot& other);
  ChildSlot(ChildSlot&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ChildSlot& operator=(ChildSlot&& other) noexcept;
  ~ChildSlot();

  XtagHandler* handler() const { return p_; }
  void setHandler(std::unique_ptr<XtagHandler> h);
  std::unique_ptr<XtagHandler> releaseHandler();

 protected:
  XtagHandler* p_ = nullptr;
};

template <typename T>
class ChildPtr : public ChildSlot {
 public:
  T* get() const { return static_cast<T*>(p_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(std::unique_ptr<T> t = nullptr) { setHandler(std::move(t)); }
  std::unique_ptr<T> release() { return std::unique_ptr<T>(static_cast<T*>(releaseHandler().release())); }
};

// An owning list of child records in document order; null entries stay in
// place; copying deep-copies every entry.
class RecordListBase {
 public:
  RecordListBase() = default;
  RecordListBase(const RecordListBase& other);
  RecordListBase& operator=(const RecordListBase& other);
  RecordListBase(RecordListBase&& other) noexcept : items_(std::move(other.items_)) {}
  ~RecordListBase();

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  XtagHandler* handlerAt(std::size_t i) const { return items_[i]; }
  void appendHandler(std::unique_ptr<XtagHandler> h) { items_.push_back(h.release()); }
  void clear();

 protected:
  std::vector<XtagHandler*> items_;
};

template <typename T>
class RecordList : public RecordListBase {
 public:
  T* operator[](std::size_t i) const { return static_cast<T*>(items_[i]); }
  void append(std::unique_ptr<T> t) { appendHandler(std::move(t)); }

  class iterator {
   public:
    explicit iterator(XtagHandler* const* p) : p_(p) {}
    T* operator*() const { return static_cast<T*>(*p_); }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    XtagHandler* const* p_;
  };
  iterator begin() const { return iterator(items_.data()); }
  iterator end() const { return iterator(items_.data() + items_.size()); }
};

// Stored protocol calls a record keeps as its body (its base schema is that
// protocol's tag table).
class ProtocolStorage {
 public:
  virtual ~ProtocolStorage() = default;
  virtual QcfProtocolBase* asProtocol() = 0;
  virtual void composeAll(QcfComposer& composer) = 0;
  virtual std::unique_ptr<ProtocolStorage> cloneStorage() const = 0;
  virtual std::size_t storedCount() const = 0;
};

class StorageSlot {
 public:
  StorageSlot() = default;
  StorageSlot(const StorageSlot& other);
  StorageSlot& operator=(const StorageSlot& other);
  StorageSlot(StorageSlot&&) noexcept = default;
  StorageSlot& operator=(StorageSlot&&) noexcept = default;
  ~StorageSlot() = default;

  ProtocolStorage* storage() const { return p_.get(); }
  void setStorage(std::unique_ptr<ProtocolStorage> s) { p_ = std::move(s); }

 protected:
  std::unique_ptr<ProtocolStorage> p_;
};

template <typename S>
class StoragePtr : public StorageSlot {
 public:
  S* get() const { return static_cast<S*>(p_.get()); }
  S* operator->() const { return get(); }
  S& operator*() const { return *get(); }
};

// How a record class is written and checked beyond its attributes.
struct RecordTraits {
  enum class Form : std::int8_t {
    kAuto,   // empty element unless it has children, lists, bases, storages or a body
    kEmpty,  // always an empty element
    kOpen,   // always start and end tag
  };
  struct Child {
    const char* element;
    ChildSlotAccess slot;
    std::string requiredText;  // empty: the child is optional
  };
  struct List {
    std::vector<const char*> elements;
    // The one element name items are written under; null when a list takes
    // several names and each item keeps its own.
    const char* element;
    ListAccess list;
    XtagFactoryFn create;
    std::int32_t min;
    std::int32_t max;  // -1: no limit
    std::string minText;
    std::string maxText;
  };
  struct Base {
    XtagSchemaGetter schema;
    ChildSlotAccess part;       // a record part, or
    StorageAccess storage;      // a protocol storage
    std::unique_ptr<ProtocolStorage> (*newStorage)();
  };
  struct Text {
    std::int32_t index;
    std::string XtagHandler::*field;
  };

  const char* typeName = "";
  const char* source = "";
  Form form = Form::kAuto;
  std::vector<Base> bases;
  // Written in this order after the storages.
  std::vector<Child> children;
  std::vector<List> lists;
  std::vector<std::int32_t> childOrder;  // >= 0: children[i]; < 0: lists[-i-1]
  std::string XtagHandler::*xmlBody = nullptr;
  std::string XtagHandler::*binaryBody = nullptr;
  std::vector<Text> texts;
};

class XtagSchema {
 public:
  virtual ~XtagSchema() = default;
  virtual XtagSchemaImpl* impl() = 0;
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
};

class XtagSchemaImpl final : public XtagSchema {
 public:
  XtagSchemaImpl() = default;

  XtagSchemaImpl* impl() override { return this; }
  void addBaseSchema(XtagSchema* base) override { bases_.push_back(base); }
  void computeLevels() override;
  void addCustomChild(const char* name, XtagFactoryFn create, XtagAddFn add) override;
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override;
  std::unique_ptr<XtagHandler> attachChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child,
                                           DispatchEntry* entries) override;
  int levelCount() const override { return levelCount_; }
  void addAttribute(const AttrDefRec* def) override;
  bool setAttribute(XtagAttrIterator& it, DispatchEntry* entries) override;
  void applyDefaults(DispatchEntry* entries) override;
  void writeAttributes(AttributeCollector& collector, DispatchEntry* entries) override;
  void setBodyDef(const AttrDefRec* def) override;
  void addChildRecord(const AttrDefRec* def) override;
  void addProtocolChild(const AttrDefRec* def) override;
  void setFlags(std::int32_t flags) override { flags_ = flags; }
  void setDefaultChild(const AttrDefRec* def) override { defaultChild_ = def; }
  void setFactory(XtagFactoryFn factory) override { factory_ = factory; }
  std::unique_ptr<XtagHandler> newRecord() override;

  // The schema keeps the definitions its builder made.
  AttrDefRec* adoptDefinition(std::unique_ptr<AttrDefRec> def) {
    customDefinitions_.push_back(std::move(def));
    return customDefinitions_.back().get();
  }

  // Record classes' particulars; null for tag tables.
  void setTraits(std::unique_ptr<RecordTraits> traits) { traits_ = std::move(traits); }
  const RecordTraits* traits() const { return traits_.get(); }
  const std::vector<XtagSchema*>& bases() const { return bases_; }
  const std::vector<const AttrDefRec*>& attributes() const { return attributes_; }
  std::int32_t flags() const { return flags_; }
  const AttrDefRec* defaultChild() const { return defaultChild_; }
  const AttrDefRec* findAttribute(std::string_view name) const;
  const AttrDefRec* findChild(std::string_view name) const;

  // The only attributes a single-level schema can set; the fast path of
  // records without bases.
  bool setOwnAttribute(XtagAttrIterator& it, XtagHandler* handler);

 private:
  std::vector<XtagSchema*> bases_;
  int levelCount_ = 0;
  std::vector<const AttrDefRec*> attributes_;
  std::vector<const AttrDefRec*> children_;
  const AttrDefRec* binaryBody_ = nullptr;
  const AttrDefRec* xmlBody_ = nullptr;
  std::int32_t flags_ = 0;
  const AttrDefRec* defaultChild_ = nullptr;
  XtagFactoryFn factory_ = nullptr;
  std::vector<std::unique_ptr<AttrDefRec>> customDefinitions_;
  std::unique_ptr<RecordTraits> traits_;
};

std::unique_ptr<XtagSchemaImpl> newXtagSchemaImpl();

// Base of every generated record class. Its behaviour is driven by the
// class's schema and traits, so generated classes hold little more than fields.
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

// Collects a record's unhandled inner XML into `body`.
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

// Base of every protocol's root handler: one dispatch level (the tag table),
// refilled for every element with the protocol's delegate for its name.
class RootXtagHandlerBase : public XtagHandler {
 public:
  RootXtagHandlerBase(QcfProtocolBase* protocol, XtagSchemaGetter tagSchema)
      : protocol_(protocol), tagSchema_(tagSchema) {}
  ~RootXtagHandlerBase() override;

  XtagSchema* schema() const override { return tagSchema_(); }
  DispatchEntry* dispatchEntries(ParseContext& ctx) override;
  virtual QcfProtocolBase* protocol() const { return protocol_; }

 private:
  QcfProtocolBase* protocol_;
  XtagSchemaGetter tagSchema_;
  std::unique_ptr<DispatchEntry[]> dispatch_;
  int size_ = 0;
};

// The behaviour half of a generated record class: schema, clone by copy.
template <typename Self, typename Data>
class RecordImpl : public Data {
 public:
  XtagSchema* schema() const override { return Self::getSchema(); }
  Data* cloneRaw() const override { return new Self(static_cast<const Self&>(*this)); }
  std::unique_ptr<Self> clone() const { return std::unique_ptr<Self>(static_cast<Self*>(cloneRaw())); }

 protected:
  RecordImpl() = default;
  RecordImpl(const RecordImpl&) = default;
};

// Declares the typed clone of a data class (a covariant raw pointer underneath).
#define KS_RECORD_CLONE(Class)                                                      \
  Class* cloneRaw() const override = 0;                                             \
  std::unique_ptr<Class> clone() const { return std::unique_ptr<Class>(cloneRaw()); }

// Told of every record class and protocol of a generated description, for
// tools that resolve elements by name.
class XtagRegistrar {
 public:
  virtual ~XtagRegistrar() = default;
  virtual void record(XtagSchemaGetter schema) = 0;
  virtual void protocol(const char* name, XtagSchemaGetter tagTable) = 0;
};

// Builds the requirement text of a required attribute.
std::string requiredAttributeText(const char* name);

}  // namespace ks
