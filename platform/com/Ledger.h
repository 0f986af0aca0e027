// What a server's clients make it keep, counted in the units that harm it:
// bytes of memory and descriptors. Each client connection has an `Account`;
// each thing a client's calls make the server keep takes a `Charge` from
// that account when it is made and gives it back when it goes, whichever
// road lets it go. The bounds of each collection say how many of one kind a
// client may have; the ledger is what holds their product, for one client
// (ComAccountBytes, ComAccountDescriptors) and for the whole server
// (ComServerBytes; descriptors: the process's limit less
// ComDescriptorReserve, kept for accepting new clients).
//
// The heap judges the whole (HeapGauge.h): once it holds more than
// ComServerBytes beyond what it held at the start, new charges and growth
// are refused to the clients that hold most, largest first, whatever their
// estimates, until what those hold covers what the heap holds too much; a
// client that holds little (the reserve's rule) is still served.
//
// A client is a process: the accounts of one process's connections share
// one purse, which the client's limits hold, so a process gains nothing by
// connecting again and again. The last of the total (ComReserveBytes,
// ComReserveDescriptors) is kept for clients that hold little: a client
// whose purse would hold more than a quarter of what is left of the total
// takes none of it, so while any client, with however many connections,
// holds what it may, a newcomer is still served, and each process that
// takes from the reserve leaves four fifths of what it found for the next
// (some ten that each take all they may leave less than a page needs).
//
// An account also closes what its client made once the client goes: what
// registers with `onClientGone` is closed then, even when it keeps itself
// alive (an object advised as its own sink).
//
// Accounts are shared: a charge keeps its account until it is given back,
// which may be after the connection ended. Charges may be taken and given
// back from any thread; what an account closes when its client goes runs on
// the thread that says so (the client's connection's thread, where what it
// made lives).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/Result.h"

namespace ks::com {

// What a thing costs the server.
struct Cost {
  std::int64_t bytes = 0;
  std::int64_t descriptors = 0;

  Cost& operator+=(const Cost& o) {
    bytes += o.bytes;
    descriptors += o.descriptors;
    return *this;
  }
  Cost& operator-=(const Cost& o) {
    bytes -= o.bytes;
    descriptors -= o.descriptors;
    return *this;
  }
};

class Account;
struct HeapReading;

// A cost taken from an account, given back when the charge goes (or when
// `giveBack` is called). Move-only; an empty charge holds nothing.
class Charge {
 public:
  Charge() = default;
  ~Charge() { giveBack(); }
  Charge(Charge&& o) noexcept;
  Charge& operator=(Charge&& o) noexcept;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;

  void giveBack();
  const Cost& cost() const { return cost_; }
  // Follows what grows and shrinks with what a peer sends (a buffer being
  // filled): the charge becomes `to`. Less is always given back; more is
  // taken only within the account's limit and the server's total, and
  // otherwise the charge stays as it was and the answer is why, in a
  // sentence naming the setting (empty when taken). Logs nothing and sets
  // no error information: the road that grows says what it does instead.
  // An empty charge has no account and takes nothing.
  std::string resize(const Cost& to, std::string_view what);
  // The charge becomes `to` whatever the limits: what is held already and
  // cannot be refused (an answer to a call that was served).
  void resizeAnyway(const Cost& to);

 private:
  friend class Account;
  Charge(std::shared_ptr<Account> account, const Cost& cost) : account_(std::move(account)), cost_(cost) {}

  std::shared_ptr<Account> account_;
  Cost cost_;
};

class Account : public std::enable_shared_from_this<Account> {
 public:
  // The account of a server's connection to `client` ("client 4242
  // (tavrel-cli)"), with the limits of the settings now. The connections of
  // one `process` (its id; 0: not known, a purse of its own) share the
  // limits and what is charged against them.
  static std::shared_ptr<Account> forClient(std::string client, long process = 0);
  // What the process makes for itself (in-process objects, tests, scripts):
  // no limit of its own, only the server's total.
  static const std::shared_ptr<Account>& process();

  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // Charges `cost` for `what` ("a player of 640 x 480 pixels"), or, when
  // that would pass this account's limit or the server's total, or memory
  // is charged while the heap is past the total, refuses:
  // E_OUTOFMEMORY, the thread's error information saying which limit in a
  // sentence for the page, and a WARN naming the client and the setting.
  HRESULT take(const Cost& cost, std::string_view what, Charge* out);
  // Charges `cost` whatever the limits: what the client already holds (its
  // connection, once accepted) and what later charges must leave room for.
  Charge force(const Cost& cost);

  // What this account's charges hold (the connection's own, not its
  // process's).
  Cost held() const;
  const std::string& client() const { return client_; }
  // What the client's limits are shared with: the same for every account
  // of one client process (what counts a client's share of a bound, such
  // as its host lookups), the account itself when it has no purse.
  std::shared_ptr<const void> payer() const;

  // A registration of something to close when the client goes; ended when
  // it goes (what it closes went first). Move-only.
  class Closing {
   public:
    Closing() = default;
    ~Closing() { end(); }
    Closing(Closing&& o) noexcept : account_(std::move(o.account_)), id_(std::exchange(o.id_, 0)) {}
    Closing& operator=(Closing&& o) noexcept;
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    void end();

   private:
    friend class Account;
    Closing(std::weak_ptr<Account> account, std::uint64_t id) : account_(std::move(account)), id_(id) {}
    std::weak_ptr<Account> account_;
    std::uint64_t id_ = 0;
  };
  // `close` runs once, when the client goes, unless the registration ended
  // first. Nothing is registered on the process's account (its client never
  // goes) or on one whose client is gone.
  [[nodiscard]] Closing onClientGone(std::function<void()> close);
  // The client went: everything registered is closed, in the order it was
  // registered, each outside every lock (a close may end other
  // registrations, or register nothing more).
  void clientGone();

  // What one client process's connections hold together (the ledger's own).
  struct Purse;

 private:
  friend class Charge;
  Account(std::string client, std::shared_ptr<Purse> purse) : client_(std::move(client)), purse_(std::move(purse)) {}
  // Under the ledger's lock.
  void add(const Cost& cost);
  // The client went, said once; false when it was said before.
  bool goes();
  void giveBack(const Cost& cost);
  // Why `cost` cannot be taken now, naming the setting that says so, as the
  // page reads it; empty when it can. Under the ledger's lock.
  std::string refusal(const Cost& cost, std::string_view what) const;
  // Why the heap, as `heap` read it, refuses `cost` now: past the total,
  // the purses that hold most are refused; empty when it does not. Under
  // the ledger's lock.
  std::string heapRefusal(const Cost& cost, std::string_view what, const HeapReading& heap) const;

  const std::string client_;
  // Null for the process's own account: no limit of its own, only the
  // server's total.
  const std::shared_ptr<Purse> purse_;
  mutable std::mutex mutex_;
  Cost held_;
  bool gone_ = false;
  std::uint64_t nextClosing_ = 1;
  std::map<std::uint64_t, std::function<void()>> closings_;
};

// What the server's accounts hold together, for what follows the server's
// memory as a whole (giving free memory back). Any thread.
Cost ledgerTotal();
// The clients whose accounts are open: connected, and not yet gone.
std::int64_t ledgerClients();

}  // namespace ks::com
