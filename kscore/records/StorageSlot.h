// The stored protocol calls a record keeps as its body (its base schema is
// that protocol's tag table), and the owning slot that holds them in the
// record. Part of its record and used with it.
#pragma once

#include <cstddef>
#include <memory>

namespace ks {

class QcfProtocolBase;
class QcfComposer;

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

}  // namespace ks
