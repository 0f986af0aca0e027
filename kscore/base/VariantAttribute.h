// Named, owned, typed values: the sorted map that every registry of named
// objects is built on, its typed attributes and its range cursor. A map has no
// lock; its owner serialises every use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ks {

// Base of every value kept in a VariantAttributeMap.
class VABase {
 public:
  VABase() = default;
  VABase(const VABase&) = delete;
  VABase& operator=(const VABase&) = delete;
  virtual ~VABase() = default;
  // True when the attribute holds no object (eraseEmpty drops such entries).
  virtual bool isEmpty() const { return false; }
};

// A held object of type T, owned (deleted with the attribute) or borrowed.
template <typename T>
class VariantAttributeT final : public VABase {
 public:
  VariantAttributeT(T* value, bool owned) : value_(value), owned_(owned) {}
  explicit VariantAttributeT(std::unique_ptr<T> value) : value_(value.release()), owned_(true) {}
  ~VariantAttributeT() override {
    if (owned_ && value_) {
      delete value_;
      value_ = nullptr;
      owned_ = false;
    }
  }

  T* value() const { return value_; }
  bool owned() const { return owned_; }
  bool isEmpty() const override { return value_ == nullptr; }

  // Hands an owned value to the caller and leaves the attribute empty; a
  // borrowed value stays where it is and the caller gets null.
  std::unique_ptr<T> releaseOwned() {
    if (!owned_ && value_) return nullptr;
    T* v = value_;
    value_ = nullptr;
    return std::unique_ptr<T>(v);
  }

  // Takes the held object out of an attribute that a map handed back and
  // deletes the attribute. An attribute of another type is deleted with its
  // value and gives null.
  static std::unique_ptr<T> unwrap(std::unique_ptr<VABase> attr) {
    auto* typed = dynamic_cast<VariantAttributeT*>(attr.get());
    return typed ? typed->releaseOwned() : nullptr;
  }

 private:
  T* value_;
  bool owned_;
};

class VariantAttributeRange;

// Sorted map from UTF-8 names to owned attributes, in byte order. Whatever it
// erases it deletes, except what set and take hand back to the caller.
class VariantAttributeMap {
 public:
  using Map = std::map<std::string, std::unique_ptr<VABase>, std::less<>>;

  VariantAttributeMap() = default;
  VariantAttributeMap(const VariantAttributeMap&) = delete;
  VariantAttributeMap& operator=(const VariantAttributeMap&) = delete;
  ~VariantAttributeMap() { clear(); }

  // Stores `value` under `name` (null erases the entry) and returns the value
  // that was there, which the caller now owns.
  std::unique_ptr<VABase> set(std::string_view name, std::unique_ptr<VABase> value);
  // set, deleting whatever was there before.
  void replace(std::string_view name, std::unique_ptr<VABase> value);

  template <typename T>
  std::unique_ptr<VABase> put(std::string_view name, std::unique_ptr<T> object) {
    return set(name, std::make_unique<VariantAttributeT<T>>(std::move(object)));
  }

  // Lent: valid until the entry is replaced, taken, erased or cleared.
  VABase* find(std::string_view name) const;
  // The held object, or null when the name is absent or holds another type.
  template <typename T>
  T* findObject(std::string_view name) const {
    auto* attr = dynamic_cast<VariantAttributeT<T>*>(find(name));
    return attr ? attr->value() : nullptr;
  }

  std::unique_ptr<VABase> take(std::string_view name);
  void erasePrefix(std::string_view prefix);
  void eraseEmpty();
  void clear();

  VariantAttributeRange all() const;
  // Names from `prefix` up to and including `prefix` + "~~": one kind of
  // object when kinds are marked by a prefix ending in a colon.
  VariantAttributeRange prefixRange(std::string_view prefix) const;

 private:
  // Deletes the values of [b, e) in key order after the entries are gone, so a
  // value's destructor never meets a half-erased map.
  void eraseRange(Map::iterator b, Map::iterator e);

  Map map_;
};

// A cursor over a run of map entries; key, value and next require valid().
// Lends the entries: it is invalid once its map changes.
class VariantAttributeRange {
 public:
  using Iter = VariantAttributeMap::Map::const_iterator;
  VariantAttributeRange(Iter begin, Iter end) : cursor_(begin), begin_(begin), end_(end) {}

  void rewind() { cursor_ = begin_; }
  bool valid() const { return cursor_ != end_; }
  const std::string& key() const { return cursor_->first; }
  VABase* value() const { return cursor_->second.get(); }
  void next() { ++cursor_; }

 private:
  Iter cursor_;
  Iter begin_;
  Iter end_;
};

}  // namespace ks
