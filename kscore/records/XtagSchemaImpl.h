// The one implementation of XtagSchema. Its builder (SchemaBuilder) fills it
// and hands it to the class's schema getter, which owns it for the life of
// the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kscore/records/RecordTraits.h"
#include "kscore/records/XtagSchema.h"

namespace ks {

// Holds one level's definitions and links to the schemas of its bases. The add and set methods
// fill it, computeLevels() then fixes the level count, and from there parsing and writing only
// read it. Definitions passed in as raw pointers are not owned and must outlive the schema; those
// given to adoptDefinition() or made by addCustomChild() are owned here.
class XtagSchemaImpl final : public XtagSchema {
 public:
  XtagSchemaImpl() = default;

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
    // The definition sits on the heap, so this pointer stays valid while the vector grows.
    return customDefinitions_.back().get();
  }

  // Record classes' particulars; null for tag tables.
  void setTraits(std::unique_ptr<RecordTraits> traits) { traits_ = std::move(traits); }
  const RecordTraits* traits() const override { return traits_.get(); }
  const std::vector<XtagSchema*>& bases() const { return bases_; }
  const std::vector<const AttrDefRec*>& attributes() const override { return attributes_; }
  std::int32_t flags() const { return flags_; }
  const AttrDefRec* defaultChild() const override { return defaultChild_; }
  bool hasBases() const override { return !bases_.empty(); }
  const AttrDefRec* findAttribute(std::string_view name) const;
  const AttrDefRec* findChild(std::string_view name) const override;

  bool setOwnAttribute(XtagAttrIterator& it, XtagHandler* handler) override;

 private:
  // Not owned. Their order sets the layout of the dispatch entries, so it must match how those are
  // filled.
  std::vector<XtagSchema*> bases_;
  // Stays 0 until computeLevels(); dispatching before that would index entries[-1].
  int levelCount_ = 0;
  std::vector<const AttrDefRec*> attributes_;
  // Child records, protocol children and custom children together, in the order added; a later one
  // hides an earlier one of the same name.
  std::vector<const AttrDefRec*> children_;
  const AttrDefRec* binaryBody_ = nullptr;
  const AttrDefRec* xmlBody_ = nullptr;
  std::int32_t flags_ = 0;
  // Used when a child's tag matches nothing in children_; null leaves such a child unclaimed.
  const AttrDefRec* defaultChild_ = nullptr;
  XtagFactoryFn factory_ = nullptr;
  // Only owns; a definition put here is not found by name unless it is also added to a list above.
  std::vector<std::unique_ptr<AttrDefRec>> customDefinitions_;
  std::unique_ptr<RecordTraits> traits_;
};

std::unique_ptr<XtagSchemaImpl> newXtagSchemaImpl();

}  // namespace ks
