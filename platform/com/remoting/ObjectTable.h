// The objects of one connection: those this side lends its peer (exports,
// each with the references the peer holds on it) and the proxies of those
// the peer lent (imports, one per object, so an object passed twice is the
// same proxy, with the references this side holds). Lending is refused past
// the export limit (the connection then drops a peer that asked, or fails
// a call of its own), and past the limit of a count the tables of a whole
// server share (what asked fails). That count is of objects lent in answer
// to the peer's requests: an object lent with a call of this side's (an
// event given to a page) is the server's doing, not the client's, and is
// bounded by its own table alone until an answer lends it too. Owned by its
// connection; any thread. The lock is held only to read or change the
// tables, never while object code runs: what must go is handed out first.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/com/Dispatch.h"

namespace ks::com::remoting {

class RemoteObject;

class ObjectTable {
 public:
  struct Export {
    ComPtr<IUnknown> unknown;
    ComPtr<IDispatch> dispatch;
    std::uint8_t caps = 0;
    std::uint32_t refs = 0;
    // Counted in the count the server's tables share.
    bool shared = false;
  };
  // Why an object is lent: in answer to the peer's request, or with a call
  // of this side's to it.
  enum class Loan { Answer, Call };

  // Exports past `exportLimit` are refused; with `shared` (the count every
  // table of a server keeps), also past `sharedLimit` of them together.
  explicit ObjectTable(std::size_t exportLimit, std::atomic<std::size_t>* shared = nullptr,
                       std::size_t sharedLimit = 0)
      : exportLimit_(exportLimit), shared_(shared), sharedLimit_(sharedLimit) {}
  ~ObjectTable();

  // One more reference of the peer on the object (`unknown` is its
  // IUnknown): its id and what it answers, or nothing past a limit. An
  // answer's loan counts in the shared count, also of an object lent
  // before with a call only.
  struct Lent {
    std::uint64_t id;
    std::uint8_t caps;
  };
  std::optional<Lent> lend(ComPtr<IUnknown> unknown, ComPtr<IDispatch> dispatch, std::uint8_t caps, Loan loan);
  bool find(std::uint64_t id, Export* out) const;
  // The peer let go of `count` references; the export when that was the
  // last, for the caller to release outside the lock.
  std::optional<Export> release(std::uint64_t id, std::uint32_t count);
  // Everything the peer held, when the connection ends.
  std::map<std::uint64_t, Export> takeAll();
  // Which limit refused lending since the last check.
  enum class Over { None, Table, Shared };
  Over takeOverLimit();
  std::size_t exportLimit() const { return exportLimit_; }
  std::size_t sharedLimit() const { return sharedLimit_; }

  // The proxy of the peer's object `id` with one more reference here and
  // one more counted at the peer; `make` creates it when there is none.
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

  // Under `mutex_`: a place in the shared count for `e`, false when the
  // count is at its limit; and the places of `n` exports given back.
  bool countShared(Export& e);
  void uncountShared(std::size_t n);

  const std::size_t exportLimit_;
  std::atomic<std::size_t>* const shared_;
  const std::size_t sharedLimit_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> exportIds_;
  std::uint64_t nextExportId_ = 1;
  Over overLimit_ = Over::None;
  std::size_t sharedCount_ = 0;
  std::map<std::uint64_t, RemoteObject*> imports_;
};

template <typename Make>
RemoteObject* ObjectTable::import(std::uint64_t id, Make make) {
  std::lock_guard lock(mutex_);
  RemoteObject*& proxy = imports_[id];
  if (!proxy) proxy = make();
  countImport(proxy);
  return proxy;
}

}  // namespace ks::com::remoting
