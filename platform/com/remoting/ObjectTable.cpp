/*
 * Keeps both directions of a connection's objects under one mutex. A lent object sits in
 * `exports_` by id and in `exportIds_` by its IUnknown pointer, with its charge in `charges_`; the
 * three must change together. `lend` adds references and `release` takes them off, handing the
 * entry out at the last one. Tables of one server also share an atomic count, and `sharedCount_`
 * remembers this table's part so it can be given back.
 */
#include "platform/com/remoting/ObjectTable.h"

#include "platform/com/remoting/RemoteObject.h"

namespace ks::com::remoting {

std::optional<ObjectTable::Lent> ObjectTable::lend(ComPtr<IUnknown> unknown, ComPtr<IDispatch> dispatch,
                                                   std::uint8_t caps, Loan loan, ObjectBound* refusedBy,
                                                   const LentCharge& charge) {
  std::lock_guard lock(mutex_);
  const bool countsShared = ServerBounds::countsServerWide(loan);
  // An object already lent only gains a reference: neither the limit nor the charge applies again.
  if (auto it = exportIds_.find(unknown.get()); it != exportIds_.end()) {
    Export& e = exports_[it->second];
    // First lent with a call and now in answer, it takes its place in the shared count here. If
    // that is full, its references stay as they were.
    if (countsShared && !e.shared && !countShared(e)) {
      *refusedBy = ObjectBound::Server;
      return std::nullopt;
    }
    ++e.refs;
    return Lent{it->second, e.caps};
  }
  if (exports_.size() >= limit_) {
    *refusedBy = ObjectBound::Lent;
    return std::nullopt;
  }
  Charge taken;
  if (charge.account && FAILED(charge.account->take(charge.cost, charge.what, &taken))) {
    *refusedBy = ObjectBound::Ledger;
    return std::nullopt;
  }
  Export e{std::move(unknown), std::move(dispatch), caps, 1, false};
  // The last check, so no earlier refusal has to give a shared place back.
  if (countsShared && !countShared(e)) {
    *refusedBy = ObjectBound::Server;
    return std::nullopt;
  }
  const std::uint64_t id = nextExportId_++;
  // The pointer is read from the entry because `unknown` has been moved into it.
  exportIds_[e.unknown.get()] = id;
  exports_[id] = std::move(e);
  if (taken.cost().bytes != 0 || taken.cost().descriptors != 0) charges_.emplace(id, std::move(taken));
  return Lent{id, caps};
}

bool ObjectTable::countShared(Export& e) {
  if (server_) {
    // Other tables change this count under their own locks, so the place is taken first and judged
    // by the old value. With a limit of 100, an old value of 99 is let in as the hundredth; 100 is
    // undone and refused.
    if (server_->answered.fetch_add(1) >= serverLimit_) {
      server_->answered.fetch_sub(1);
      return false;
    }
    ++sharedCount_;
  }
  e.shared = true;
  return true;
}

bool ObjectTable::find(std::uint64_t id, Export* out) const {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return false;
  *out = it->second;
  return true;
}

std::optional<ObjectTable::Export> ObjectTable::release(std::uint64_t id, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return std::nullopt;
  Export& e = it->second;
  // A count above what is held ends at 0 instead of wrapping: 5 released of 2 gives 0.
  e.refs = count >= e.refs ? 0 : e.refs - count;
  if (e.refs > 0) return std::nullopt;
  // Moved out so that the object's own Release runs in the caller, after the lock is gone.
  Export gone = std::move(e);
  exportIds_.erase(gone.unknown.get());
  exports_.erase(it);
  charges_.erase(id);
  if (gone.shared) uncountShared(1);
  return gone;
}

std::map<std::uint64_t, ObjectTable::Export> ObjectTable::takeAll() {
  std::lock_guard lock(mutex_);
  exportIds_.clear();
  charges_.clear();
  uncountShared(sharedCount_);
  return std::exchange(exports_, {});
}

ObjectTable::~ObjectTable() { uncountShared(sharedCount_); }

void ObjectTable::uncountShared(std::size_t n) {
  if (!server_) return;
  server_->answered.fetch_sub(n);
  sharedCount_ -= n;
}

void ObjectTable::countImport(RemoteObject* proxy) {
  // The two counts differ: `remoteRefs_` grows with each reference received and is reported at the
  // end, while `refs_` follows the holders on this side.
  ++proxy->remoteRefs_;
  ++proxy->refs_;
}

ULONG ObjectTable::addRef(RemoteObject* proxy) {
  std::lock_guard lock(mutex_);
  return ++proxy->refs_;
}

ULONG ObjectTable::releaseProxy(RemoteObject* proxy, std::uint32_t* remoteRefs) {
  std::lock_guard lock(mutex_);
  const ULONG left = --proxy->refs_;
  if (left > 0) return left;
  // Leaves the table under the same lock as the last decrement, so `import` can't hand out a proxy
  // that is on its way out.
  imports_.erase(proxy->id_);
  *remoteRefs = proxy->remoteRefs_;
  return 0;
}

std::size_t ObjectTable::exportCount() const {
  std::lock_guard lock(mutex_);
  return exports_.size();
}

std::size_t ObjectTable::sharedCount() const {
  std::lock_guard lock(mutex_);
  return sharedCount_;
}

std::size_t ObjectTable::importCount() const {
  std::lock_guard lock(mutex_);
  return imports_.size();
}

bool ObjectTable::empty() const {
  std::lock_guard lock(mutex_);
  return exports_.empty() && imports_.empty();
}

}  // namespace ks::com::remoting
