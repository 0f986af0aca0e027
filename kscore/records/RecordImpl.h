// The behaviour half of a generated record class (its schema and its clone by
// copy), and the macro that declares a data class's typed clone.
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

// Declares the typed clone of a data class (a covariant raw pointer underneath).
#define KS_RECORD_CLONE(Class)                                                      \
  Class* cloneRaw() const override = 0;                                             \
  std::unique_ptr<Class> clone() const { return std::unique_ptr<Class>(cloneRaw()); }

}  // namespace ks
