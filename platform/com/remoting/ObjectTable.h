// The objects of one connection: those this side lends its peer (exports,
// each with the references the peer holds on it) and the proxies of those
// the peer lent (imports, one per object, so an object passed twice is the
// same proxy, with the references this side holds). Lending past the export
// limit, holding a new object of the peer's past the import limit, and
// lending in answer past the limit of the count a whole server's tables
// share are refused, each with the bound that refused (what that costs is
// judged in ServerBounds.h, which also says which loan the shared count
// counts). Owned by its connection; any thread. The lock is held only to
// read or change the tables, never while object code runs: what must go is
// handed out first.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/com/Dispatch.h"
#include "platform/com/Ledger.h"
#include "platform/com/remoting/ServerBounds.h"

namespace ks::com::remoting {

class RemoteObject;

// What lending an object takes from which account ("what" names it in the
// refusal's sentence); nothing without an account.
struct LentCharge {
  Account* account = nullptr;
  Cost cost;
  std::string_view what;
};

class ObjectTable {
 public:
  struct Export {
    ComPtr<IUnknown> unknown;
    ComPtr<IDispatch> dispatch;
    std::uint8_t caps = 0;
    std::uint32_t refs = 0;
    // Counted in the count of objects lent in answer that the server's
    // tables share.
    bool shared = false;
  };
  using Loan = remoting::Loan;

  // Exports and imports past `limit` each are refused; with `server` (the
  // counts every table of a server keeps), also exports lent in answer past
  // `serverLimit` of them together.
  explicit ObjectTable(std::size_t limit, ServerBounds::ObjectCounts* server = nullptr, std::size_t serverLimit = 0)
      : limit_(limit), server_(server), serverLimit_(serverLimit) {}
  ~ObjectTable();

  // One more reference of the peer on the object (`unknown` is its
  // IUnknown): its id and what it answers, or nothing past a bound, with
  // `refusedBy` set to it. A loan the server-wide bound counts is counted
  // in it, also for an object lent before with one it does not count.
  // An object newly lent takes `cost` from `account` (when there is one)
  // for as long as the peer holds it.
  struct Lent {
    std::uint64_t id;
    std::uint8_t caps;
  };
  std::optional<Lent> lend(ComPtr<IUnknown> unknown, ComPtr<IDispatch> dispatch, std::uint8_t caps, Loan loan,
                           ObjectBound* refusedBy, const LentCharge& charge = {});
  bool find(std::uint64_t id, Export* out) const;
  // The peer let go of `count` references; the export when that was the
  // last, for the caller to release outside the lock.
  std::optional<Export> release(std::uint64_t id, std::uint32_t count);
  // Everything the peer held, when the connection ends.
  std::map<std::uint64_t, Export> takeAll();
  std::size_t limit() const { return limit_; }

  // The proxy of the peer's object `id` with one more reference here and
  // one more counted at the peer; `make` creates it when there is none,
  // and null past the import limit (nothing counted then).
  template <typename Make>
  RemoteObject* import(std::uint64_t id, Make make);
  ULONG addRef(RemoteObject* proxy);
  // One reference less; gives the references left. At the last the proxy
  // leaves the table and `remoteRefs` gets those the peer counted for it.
  ULONG releaseProxy(RemoteObject* proxy, std::uint32_t* remoteRefs);

  std::size_t exportCount() const;
  // The exports counted in the shared count.
  std::size_t sharedCount() const;
  std::size_t importCount() const;
  bool empty() const;

 private:
  void countImport(RemoteObject* proxy);

  // Under `mutex_`: a place in the server's shared count for `e`, false
  // when the count is at its limit; and the places of `n` exports given
  // back.
  bool countShared(Export& e);
  void uncountShared(std::size_t n);

  const std::size_t limit_;
  ServerBounds::ObjectCounts* const server_;
  const std::size_t serverLimit_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> exportIds_;
  std::uint64_t nextExportId_ = 1;
  std::size_t sharedCount_ = 0;
  // What each export the peer holds is charged.
  std::map<std::uint64_t, Charge> charges_;
  std::map<std::uint64_t, RemoteObject*> imports_;
};

template <typename Make>
RemoteObject* ObjectTable::import(std::uint64_t id, Make make) {
  std::lock_guard lock(mutex_);
  auto it = imports_.find(id);
  if (it == imports_.end()) {
    if (imports_.size() >= limit_) return nullptr;
    it = imports_.emplace(id, make()).first;
  }
  countImport(it->second);
  return it->second;
}

}  // namespace ks::com::remoting
