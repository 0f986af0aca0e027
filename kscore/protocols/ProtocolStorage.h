// Storages of protocol calls: an implementation of a protocol that keeps each
// received record, wrapped in a stored call, for replay by move or by copy,
// writing back, or copying whole. One thread at a time; no lock.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "kscore/records/QcfProtocol.h"
#include "kscore/records/StorageSlot.h"
#include "kscore/records/XtagHandler.h"

namespace ks {

template <typename M>
struct StoredOpRecord;
template <typename Q, typename R>
struct StoredOpRecord<void (Q::*)(std::unique_ptr<R>)> {
  using type = R;
};

template <typename P>
class ProtocolStorageClassBaseT : public P, public ProtocolStorage {
 public:
  // One stored call: a record and the operation it is delivered to.
  class VTagBase {
   public:
    virtual ~VTagBase() = default;
    virtual void deliverCopyTo(P& target) = 0;
    virtual void deliverTo(P& target) = 0;
    virtual void compose(QcfComposer& composer) = 0;
    virtual std::unique_ptr<VTagBase> clone() const = 0;
  };

  // The stored call of operation Op (a member `void (P::*)(std::unique_ptr<R>)`).
  template <auto Op>
  class VTagT final : public VTagBase {
   public:
    using Record = typename StoredOpRecord<decltype(Op)>::type;
    explicit VTagT(std::unique_ptr<Record> r) : rec_(std::move(r)) {}
    void deliverCopyTo(P& target) override {
      if (rec_) (target.*Op)(rec_->clone());
    }
    void deliverTo(P& target) override {
      if (rec_) (target.*Op)(std::move(rec_));
    }
    void compose(QcfComposer& composer) override {
      if (rec_) rec_->compose(composer);
    }
    std::unique_ptr<VTagBase> clone() const override {
      return std::make_unique<VTagT>(rec_ ? rec_->clone() : nullptr);
    }
    Record* record() const { return rec_.get(); }

   private:
    std::unique_ptr<Record> rec_;
  };

  void pushEmpty() { list_.push_back(nullptr); }
  virtual void store(std::unique_ptr<VTagBase> call) { list_.push_back(std::move(call)); }

  // Moves every stored record into the target in order, then empties the
  // list. Calls stored meanwhile are delivered in the same pass. An exception
  // leaves the undelivered calls in place.
  void deliverAllTo(P& target) {
    for (std::size_t i = 0; i < list_.size(); ++i)
      if (list_[i]) list_[i]->deliverTo(target);
    list_.clear();
  }

  // As deliverAllTo, but a call that fails is handed to `onFailure` (with
  // the exception current) and the following calls are still delivered.
  template <typename OnFailure>
  void deliverEachTo(P& target, OnFailure&& onFailure) {
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (!list_[i]) continue;
      try {
        list_[i]->deliverTo(target);
      } catch (...) {
        onFailure();
      }
    }
    list_.clear();
  }

  void deliverCopiesTo(P& target) {
    for (std::size_t i = 0; i < list_.size(); ++i)
      if (list_[i]) list_[i]->deliverCopyTo(target);
  }

  void composeAll(QcfComposer& composer) override {
    for (std::size_t i = 0; i < list_.size(); ++i)
      if (list_[i]) list_[i]->compose(composer);
  }

  // The stored call of operation Op: the record's tag becomes `tag`, or the
  // record keeps its own when `tag` is null (the catch-all names a macro).
  template <auto Op, typename R>
  static std::unique_ptr<VTagBase> makeCall(std::unique_ptr<R> rec, const char* tag) {
    if (tag && rec->tag() != tag) rec->setTag(tag);
    return std::make_unique<VTagT<Op>>(std::move(rec));
  }

  QcfProtocolBase* asProtocol() override { return this; }
  std::size_t storedCount() const override { return list_.size(); }
  const std::deque<std::unique_ptr<VTagBase>>& storedCalls() const { return list_; }

 protected:
  // Stores a record under its tag: the record's own tag name is replaced by
  // the operation's, so the stored call alone decides where it is replayed.
  template <auto Op, typename R>
  void storeTagged(std::unique_ptr<R> rec, const char* tag) {
    if (rec) store(makeCall<Op>(std::move(rec), tag));
  }
  // The catch-all keeps the record's own tag: it names the macro to run.
  template <auto Op, typename R>
  void storeKeepingTag(std::unique_ptr<R> rec) {
    if (rec) store(makeCall<Op>(std::move(rec), nullptr));
  }

  void copyCallsFrom(const ProtocolStorageClassBaseT& other) {
    std::deque<std::unique_ptr<VTagBase>> copy;
    for (const auto& c : other.list_) copy.push_back(c ? c->clone() : nullptr);
    list_.swap(copy);
  }

 private:
  std::deque<std::unique_ptr<VTagBase>> list_;
};

}  // namespace ks
