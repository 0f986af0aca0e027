/*
 * Assembles the schemas that describe records and protocol tag tables. For a record, each base,
 * child or list is entered twice: in the schema, and in RecordTraits, which keeps the order,
 * limits and assertion texts. While parsing, addToList reads those traits back to find the list a
 * finished child belongs to. The finish methods compute the levels and give the schema away, so
 * they come last and end the builder's use.
 */
#include "kscore/records/SchemaBuilder.h"

#include <cstring>

namespace ks {
namespace {

// Places a finished list element: the record is the level's handler and the
// list is the one whose element name the child carries.
std::unique_ptr<XtagHandler> addToList(ParseContext&, std::unique_ptr<XtagHandler> child, DispatchEntry* level) {
  XtagHandler* record = level->handler;
  XtagSchema* s = record ? record->schema() : nullptr;
  const RecordTraits* t = s ? s->traits() : nullptr;
  // Handing the child back means it was not placed here; null means a list took it.
  if (!t) return child;
  // As for every child name, the list registered last under a name takes
  // the elements of that name.
  for (auto l = t->lists.rbegin(); l != t->lists.rend(); ++l) {
    for (const char* e : l->elements) {
      if (child->tag() == e) {
        l->list(*record).appendHandler(std::move(child));
        return nullptr;
      }
    }
  }
  return child;
}

// For items, Order, ">=", "less than" and 2 this builds: items->size() >= 2 && "Order: items must
// not contain less than 2 element(s)".
std::string listText(const char* field, const char* cls, const char* op, const char* word, std::int32_t n) {
  std::string t = field;
  t += "->size() ";
  t += op;
  t += ' ';
  t += std::to_string(n);
  t += " && \"";
  t += cls;
  t += ": ";
  t += field;
  t += " must not contain ";
  t += word;
  t += ' ';
  t += std::to_string(n);
  t += " element(s)\"";
  return t;
}

}  // namespace

RecordSchemaBuilder::RecordSchemaBuilder(XtagFactoryFn factory, const char* typeName, const char* source)
    : schema_(newXtagSchemaImpl()), traits_(std::make_unique<RecordTraits>()) {
  schema_->setFactory(factory);
  traits_->typeName = typeName;
  traits_->source = source;
}

// The schema takes ownership of the definition; the returned reference lets the caller go on
// filling in the entry already registered.
AttrDefRec& RecordSchemaBuilder::add(std::int32_t kind, const char* name) {
  auto d = std::make_unique<AttrDefRec>();
  d->kind = kind;
  d->name = name;
  AttrDefRec* p = schema_->adoptDefinition(std::move(d));
  schema_->addAttribute(p);
  return *p;
}

// The text is built from d.name, so the name has to be set before this call, as add does.
AttrDefRec& RecordSchemaBuilder::required(AttrDefRec& d) {
  d.required = true;
  d.requiredText = requiredAttributeText(d.name);
  return d;
}

// A null storage marks the base as a record part, where addStorageBase leaves the part null
// instead. Both methods add to the schema and to the traits in one call, which keeps the two in
// the same order.
void RecordSchemaBuilder::addPartBase(XtagSchemaGetter schema, ChildSlotAccess part) {
  schema_->addBaseSchema(schema());
  traits_->bases.push_back({schema, part, nullptr, nullptr});
}

void RecordSchemaBuilder::addStorageBase(XtagSchemaGetter tagTable, StorageAccess storage,
                                         std::unique_ptr<ProtocolStorage> (*newStorage)()) {
  schema_->addBaseSchema(tagTable());
  traits_->bases.push_back({tagTable, nullptr, storage, newStorage});
}

void RecordSchemaBuilder::addChild(const char* element, XtagSchemaGetter schema, ChildSlotAccess slot,
                                   const char* requiredField) {
  auto d = std::make_unique<AttrDefRec>();
  d->kind = kAttrChild;
  d->name = element;
  d->childSchema = schema;
  d->childSlot = slot;
  schema_->addChildRecord(schema_->adoptDefinition(std::move(d)));
  // Takes the index before the child is pushed below, so the first child is recorded as 0.
  traits_->childOrder.push_back(static_cast<std::int32_t>(traits_->children.size()));
  std::string text;
  if (requiredField) {
    // For field note and element Note this gives: note.get() && "Subtag <Note> is required but not
    // specified". Without a field name the text stays empty and the child is optional.
    text = std::string(requiredField) + ".get() && \"Subtag <" + element + "> is required but not specified\"";
  }
  traits_->children.push_back({element, slot, std::move(text)});
}

void RecordSchemaBuilder::addList(std::initializer_list<const char*> elements, XtagFactoryFn create,
                                  ListAccess access, std::int32_t min, std::int32_t max, const char* fieldName,
                                  const char* className) {
  // Every accepted name gets its own entry, but all of them lead to addToList, which picks the
  // list by the child's tag.
  for (const char* e : elements) schema_->addCustomChild(e, create, &addToList);
  RecordTraits::List l{std::vector<const char*>(elements), elements.size() == 1 ? *elements.begin() : nullptr,
                       access, create, min, max, {}, {}};
  // A minimum of 0 or a negative maximum sets no limit and leaves its text empty; a maximum of 0
  // does get a text.
  if (min > 0) l.minText = listText(fieldName, className, ">=", "less than", min);
  if (max >= 0) l.maxText = listText(fieldName, className, "<=", "more than", max);
  // Lists count down from -1 because 0 already means the first child: list 0 is stored as -1, list
  // 1 as -2, and -i-1 turns either back into its index.
  traits_->childOrder.push_back(-static_cast<std::int32_t>(traits_->lists.size()) - 1);
  traits_->lists.push_back(std::move(l));
}

XtagSchema* RecordSchemaBuilder::finish() {
  schema_->computeLevels();
  schema_->setTraits(std::move(traits_));
  // The caller receives a raw pointer and owns the schema from here, traits included.
  return schema_.release();
}

TagTableBuilder::TagTableBuilder() : schema_(newXtagSchemaImpl()) {}

void TagTableBuilder::tag(const char* element, XtagSchemaGetter schema, XtagProtocolFn thunk) {
  auto d = std::make_unique<AttrDefRec>();
  d->kind = kAttrProtocolChild;
  d->name = element;
  d->childSchema = schema;
  d->protocolFn = thunk;
  schema_->addProtocolChild(schema_->adoptDefinition(std::move(d)));
}

// Fills in the definition just as tag does, but registers it through setDefaultChild instead of
// addProtocolChild.
void TagTableBuilder::defaultTag(const char* element, XtagSchemaGetter schema, XtagProtocolFn thunk) {
  auto d = std::make_unique<AttrDefRec>();
  d->kind = kAttrProtocolChild;
  d->name = element;
  d->childSchema = schema;
  d->protocolFn = thunk;
  schema_->setDefaultChild(schema_->adoptDefinition(std::move(d)));
}

// Unlike a record's schema, a tag table is handed over without traits being set.
XtagSchema* TagTableBuilder::finish() {
  schema_->computeLevels();
  return schema_.release();
}

}  // namespace ks
