// The behaviour half of a generated record class: its schema and its clone by
// copy.
#pragma once

#include <memory>

namespace ks {

class XtagSchema;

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

}  // namespace ks
