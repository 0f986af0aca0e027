#include "platform/com/Ledger.h"

#include <dirent.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "platform/com/ComSettings.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/HeapGauge.h"
#include "platform/text/Utf.h"

// Locking: one lock guards every account's counts and the server's total,
// so that a charge is judged against both at once; each account's lock
// guards its registrations. No lock is held while a registration closes
// what it registered.

namespace ks::com {
namespace {

log4cplus::Logger& ledgerLogger() {
  // Never destroyed: charges may be given back while the program exits.
  static log4cplus::Logger* logger = new log4cplus::Logger(log4cplus::Logger::getInstance("Kestrin.Platform.Com"));
  return *logger;
}

// Descriptors open now.
std::int64_t openDescriptors() {
  std::int64_t n = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(fds))
      if (e->d_name[0] != '.') ++n;
    ::closedir(fds);
    --n;  // the folder's own
  }
  return std::max<std::int64_t>(n, 0);
}

// The server's total and its limits.
struct Total {
  std::mutex mutex;
  Cost held;
  // Descriptors the process had before the ledger counted any: the
  // program's own (its logs, its loop, its listener), which no client made.
  const std::int64_t before = openDescriptors();
  std::atomic<std::int64_t> bytesLimit{settings::kComServerBytes.fallback};
  std::atomic<std::int64_t> reserve{settings::kComDescriptorReserve.fallback};
  std::atomic<std::int64_t> clients{0};
  // The last of the total kept for clients that hold little (at most half
  // of the total, whatever the settings say).
  std::atomic<std::int64_t> littleBytes{settings::kComReserveBytes.fallback};
  std::atomic<std::int64_t> littleDescriptors{settings::kComReserveDescriptors.fallback};
  // Every purse that is open, for the heap's judgement of who holds most;
  // the purses of the processes besides, by process, for their next
  // connection. Under the lock; those gone are pruned as purses open.
  std::vector<std::weak_ptr<Account::Purse>> purses;
  std::map<long, std::weak_ptr<Account::Purse>> processPurses;

  // The descriptors the clients may hold together now: the process's
  // limit less what the program had and the reserve for accepting.
  std::int64_t descriptorsLimit() const {
    rlimit most{};
    if (::getrlimit(RLIMIT_NOFILE, &most) != 0 || most.rlim_cur == RLIM_INFINITY ||
        most.rlim_cur > static_cast<rlim_t>(std::numeric_limits<std::int32_t>::max()))
      return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(most.rlim_cur) - before - reserve.load();
  }
  void readSettings() {
    bytesLimit = std::max<std::int64_t>(comSetting(settings::kComServerBytes), 1);
    reserve = comSetting(settings::kComDescriptorReserve);
    littleBytes = comSetting(settings::kComReserveBytes);
    littleDescriptors = comSetting(settings::kComReserveDescriptors);
  }
  // What of `limit` is kept for clients that hold little.
  static std::int64_t kept(std::int64_t reserve, std::int64_t limit) {
    return std::clamp<std::int64_t>(reserve, 0, std::max<std::int64_t>(limit, 0) / 2);
  }
};

// A client holds little while it would hold at most this share of what is
// left of the total: at first a quarter of the reserve, less as more
// clients take some of it, so that each process that takes its share
// leaves four fifths of what it found for the next.
constexpr std::int64_t kLittleShare = 4;

// The most a client may hold once `held` of `most` is taken, of which `kept`
// is the reserve, or -1 where the reserve is not reached.
std::int64_t littleBound(std::int64_t held, std::int64_t most, std::int64_t kept) {
  if (held <= most - kept) return -1;
  return std::max<std::int64_t>(most - held, 0) / kLittleShare;
}

Total& total() {
  // Never destroyed: charges may be given back while the program exits.
  static Total* t = new Total;
  return *t;
}

std::string sizeText(std::int64_t bytes) {
  if (bytes >= 10 * 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 10 * 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string descriptorsText(std::int64_t n) { return std::to_string(n) + (n == 1 ? " descriptor" : " descriptors"); }

}  // namespace

// What one client process's connections hold together, and its limits (as
// the settings were when it last connected). Under the ledger's lock.
struct Account::Purse {
  std::int64_t bytes = 0;        // the limit
  std::int64_t descriptors = 0;  // the limit
  Cost held;
  int accounts = 0;
};

// ---- Charge ----

Charge::Charge(Charge&& o) noexcept : account_(std::move(o.account_)), cost_(std::exchange(o.cost_, Cost{})) {}

Charge& Charge::operator=(Charge&& o) noexcept {
  if (this != &o) {
    giveBack();
    account_ = std::move(o.account_);
    cost_ = std::exchange(o.cost_, Cost{});
  }
  return *this;
}

void Charge::giveBack() {
  if (!account_) return;
  account_->giveBack(cost_);
  account_.reset();
  cost_ = Cost{};
}

std::string Charge::resize(const Cost& to, std::string_view what) {
  // A reader asks at every read, mostly for what it holds already: that
  // takes neither the ledger's lock nor the words of a refusal.
  if (!account_ || (to.bytes == cost_.bytes && to.descriptors == cost_.descriptors)) return {};
  Cost more = to;
  more -= cost_;
  // Growth is judged by the heap as a new charge is; read outside the
  // ledger's lock, for a reading may walk the heap.
  const std::optional<HeapReading> heap = more.bytes > 0 ? HeapGauge::reading() : std::nullopt;
  Total& t = total();
  std::lock_guard lock(t.mutex);
  // Less is always given back.
  if (more.bytes > 0 || more.descriptors > 0) {
    std::string why = account_->refusal(more, what);
    if (why.empty() && heap) why = account_->heapRefusal(more, what, *heap);
    if (!why.empty()) return why;
  }
  account_->add(more);
  cost_ = to;
  return {};
}

void Charge::resizeAnyway(const Cost& to) {
  if (!account_) return;
  Cost more = to;
  more -= cost_;
  std::lock_guard lock(total().mutex);
  account_->add(more);
  cost_ = to;
}

// ---- Account ----

std::shared_ptr<Account> Account::forClient(std::string client, long process) {
  Total& t = total();
  t.readSettings();
  HeapGauge::clientConnects();
  const std::int64_t bytes = std::max<std::int64_t>(comSetting(settings::kComAccountBytes), 1);
  const std::int64_t descriptors = std::max<std::int64_t>(comSetting(settings::kComAccountDescriptors), 1);
  std::shared_ptr<Purse> purse;
  {
    std::lock_guard lock(t.mutex);
    std::erase_if(t.processPurses, [](const auto& p) { return p.second.expired(); });
    std::erase_if(t.purses, [](const auto& p) { return p.expired(); });
    if (process > 0) purse = t.processPurses[process].lock();
    if (!purse) {
      purse = std::make_shared<Purse>();
      if (process > 0) t.processPurses[process] = purse;
      t.purses.push_back(purse);
    }
    // A change of the settings applies to the process's next connection.
    purse->bytes = bytes;
    purse->descriptors = descriptors;
    ++purse->accounts;
  }
  ++t.clients;
  return std::shared_ptr<Account>(new Account(std::move(client), std::move(purse)));
}

bool Account::goes() {
  std::lock_guard lock(mutex_);
  if (gone_) return false;
  gone_ = true;
  if (purse_) --total().clients;
  return true;
}

const std::shared_ptr<Account>& Account::process() {
  static const std::shared_ptr<Account>* account = [] {
    total().readSettings();
    return new std::shared_ptr<Account>(new Account("this process", nullptr));
  }();
  return *account;
}

Account::~Account() {
  goes();
  if (!purse_) return;
  std::lock_guard lock(total().mutex);
  --purse_->accounts;
}

std::shared_ptr<const void> Account::payer() const {
  if (purse_) return purse_;
  return shared_from_this();
}

std::string Account::refusal(const Cost& cost, std::string_view what) const {
  Total& t = total();
  // Words built only for a refusal: a reader asks at every read.
  const auto thing = [what] { return std::string(what); };
  // "this client's calls" or, over several connections, "the calls of this
  // client's 5 connections".
  const auto whose = [this] {
    return purse_ && purse_->accounts > 1
               ? "the calls of this client's " + std::to_string(purse_->accounts) + " connections"
               : std::string("this client's calls");
  };
  // What a client that holds little of what it is refused (memory or
  // descriptors) is told past the total or into the reserve: the server is
  // full of others, which is its capacity, not a fault of this client's.
  const auto capacity = [this, &t, &cost](bool memory) {
    const Cost& mine = purse_ ? purse_->held : held_;
    const bool little =
        memory ? mine.bytes + cost.bytes <= Total::kept(t.littleBytes.load(), t.bytesLimit.load()) / kLittleShare
               : mine.descriptors + cost.descriptors <=
                     Total::kept(t.littleDescriptors.load(), t.descriptorsLimit()) / kLittleShare;
    if (!little) return std::string();
    return " The server is at its capacity: its " + std::to_string(t.clients.load()) +
           " clients hold what it keeps for them all; try again once some have closed.";
  };
  if (purse_ && cost.bytes > 0 && purse_->held.bytes + cost.bytes > purse_->bytes) {
    const char* setting = settings::kComAccountBytes.name;
    return thing() + " would take " + sizeText(cost.bytes) + " more of the server's memory; " + whose() + " hold " +
           sizeText(purse_->held.bytes) + " of the " + sizeText(purse_->bytes) + " they may (" + setting + ").";
  }
  if (purse_ && cost.descriptors > 0 && purse_->held.descriptors + cost.descriptors > purse_->descriptors) {
    const char* setting = settings::kComAccountDescriptors.name;
    return thing() + " would take " + descriptorsText(cost.descriptors) + " more; " + whose() + " hold " +
           descriptorsText(purse_->held.descriptors) + " of the " + std::to_string(purse_->descriptors) +
           " they may (" + setting + ").";
  }
  if (cost.bytes > 0) {
    const std::int64_t most = t.bytesLimit.load();
    if (t.held.bytes + cost.bytes > most) {
      const char* setting = settings::kComServerBytes.name;
      return thing() + " would take " + sizeText(cost.bytes) + " more of the server's memory; its clients hold " +
             sizeText(t.held.bytes) + " of the " + sizeText(most) + " it keeps for them all (" + setting + ")." + capacity(true);
    }
    const std::int64_t kept = Total::kept(t.littleBytes.load(), most);
    const std::int64_t little = littleBound(t.held.bytes + cost.bytes, most, kept);
    if (purse_ && little >= 0 && purse_->held.bytes + cost.bytes > little) {
      const char* setting = settings::kComReserveBytes.name;
      return thing() + " would take " + sizeText(cost.bytes) + " more of the server's memory; its clients hold " +
             sizeText(t.held.bytes) + " of the " + sizeText(most) + " it keeps for them all, and the last " +
             sizeText(kept) + " are for clients that hold little, now at most " + sizeText(little) + ", where " +
             whose() + " would hold " + sizeText(purse_->held.bytes + cost.bytes) + " (" + setting + ")." + capacity(true);
    }
  }
  if (cost.descriptors > 0) {
    const std::int64_t most = t.descriptorsLimit();
    if (t.held.descriptors + cost.descriptors > most) {
      const char* setting = settings::kComDescriptorReserve.name;
      return thing() + " would take " + descriptorsText(cost.descriptors) + " more; the server's clients hold " +
             descriptorsText(t.held.descriptors) + " of the " + std::to_string(std::max<std::int64_t>(most, 0)) +
             " it may give them, keeping " + std::to_string(t.reserve.load()) + " for accepting clients (" +
             setting + ")." + capacity(false);
    }
    const std::int64_t kept = Total::kept(t.littleDescriptors.load(), most);
    const std::int64_t little = littleBound(t.held.descriptors + cost.descriptors, most, kept);
    if (purse_ && little >= 0 && purse_->held.descriptors + cost.descriptors > little) {
      const char* setting = settings::kComReserveDescriptors.name;
      return thing() + " would take " + descriptorsText(cost.descriptors) + " more; the server's clients hold " +
             descriptorsText(t.held.descriptors) + " of the " + std::to_string(most) +
             " it may give them, and the last " + std::to_string(kept) +
             " are for clients that hold little, now at most " + std::to_string(little) + ", where " + whose() +
             " would hold " +
             std::to_string(purse_->held.descriptors + cost.descriptors) + " (" + setting + ")." + capacity(false);
    }
  }
  return {};
}

std::string Account::heapRefusal(const Cost& cost, std::string_view what, const HeapReading& heap) const {
  Total& t = total();
  const std::int64_t most = t.bytesLimit.load();
  const std::int64_t over = heap.fromStart() - most - HeapGauge::kOwnBytes;
  if (cost.bytes <= 0 || over <= 0) return {};
  // A client that holds little, by the reserve's rule while nobody has
  // taken from it, is served whatever the heap holds: its first Tavrel, its
  // calls, the events it is sent. What the heap holds past the total is
  // then the doing of the clients that hold most.
  const std::int64_t mine = purse_ ? purse_->held.bytes : held_.bytes;
  if (mine + cost.bytes <= Total::kept(t.littleBytes.load(), most) / kLittleShare) return {};
  // Those are refused, largest first, until what the larger ones hold
  // covers what the heap holds too much: where the ledger knows what
  // everyone holds, only the largest; where the heap holds what nobody was
  // charged for, every client that holds more than little.
  std::int64_t larger = 0;
  for (const std::weak_ptr<Purse>& weak : t.purses)
    if (const std::shared_ptr<Purse> other = weak.lock(); other && other != purse_ && other->held.bytes > mine)
      larger += other->held.bytes;
  if (larger >= over) return {};
  const char* setting = settings::kComServerBytes.name;
  return std::string(what) + " would take " + sizeText(cost.bytes) + " more of the server's memory; its heap holds " +
         sizeText(heap.fromStart()) + " more than when its first client came, past the " + sizeText(most) +
         " it keeps for its clients all (" + setting + ") and the " + sizeText(HeapGauge::kOwnBytes) +
         " its own may take, and " + (purse_ && purse_->accounts > 1 ? "this client's connections" : "this client") +
         " hold " + sizeText(mine) + ", among the most of its clients.";
}

HRESULT Account::take(const Cost& cost, std::string_view what, Charge* out) {
  *out = Charge{};
  std::string why;
  // Read outside the ledger's lock: a reading may walk the heap.
  const std::optional<HeapReading> heap = cost.bytes > 0 ? HeapGauge::reading() : std::nullopt;
  {
    Total& t = total();
    std::lock_guard lock(t.mutex);
    why = refusal(cost, what);
    if (why.empty() && heap) why = heapRefusal(cost, what, *heap);
    if (why.empty()) add(cost);
  }
  if (!why.empty()) {
    LOG4CPLUS_WARN(ledgerLogger(), "com: a call of the " << client_ << " gets E_OUTOFMEMORY: " << why);
    // A sentence for the page.
    if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
    SetErrorInfo({u"com", win::utf8ToUtf16(why), {}, 0});
    return E_OUTOFMEMORY;
  }
  *out = Charge(shared_from_this(), cost);
  return S_OK;
}

Charge Account::force(const Cost& cost) {
  {
    std::lock_guard lock(total().mutex);
    add(cost);
  }
  return Charge(shared_from_this(), cost);
}

void Account::add(const Cost& cost) {
  held_ += cost;
  if (purse_) purse_->held += cost;
  total().held += cost;
}

void Account::giveBack(const Cost& cost) {
  Total& t = total();
  std::lock_guard lock(t.mutex);
  held_ -= cost;
  if (purse_) purse_->held -= cost;
  t.held -= cost;
}

Cost Account::held() const {
  std::lock_guard lock(total().mutex);
  return held_;
}

Account::Closing& Account::Closing::operator=(Closing&& o) noexcept {
  if (this != &o) {
    end();
    account_ = std::move(o.account_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Account::Closing::end() {
  if (id_ == 0) return;
  if (std::shared_ptr<Account> a = account_.lock()) {
    std::lock_guard lock(a->mutex_);
    a->closings_.erase(id_);
  }
  id_ = 0;
  account_.reset();
}

Account::Closing Account::onClientGone(std::function<void()> close) {
  if (this == process().get()) return {};
  std::lock_guard lock(mutex_);
  if (gone_) return {};
  const std::uint64_t id = nextClosing_++;
  closings_.emplace(id, std::move(close));
  return Closing(weak_from_this(), id);
}

void Account::clientGone() {
  auto self = shared_from_this();
  if (!goes()) return;
  for (;;) {
    std::function<void()> close;
    {
      std::lock_guard lock(mutex_);
      if (closings_.empty()) return;
      close = std::move(closings_.begin()->second);
      closings_.erase(closings_.begin());
    }
    try {
      close();
    } catch (...) {
      // What one thing does as it closes must not keep the rest open.
      LOG4CPLUS_WARN(ledgerLogger(), "com: closing what the " << client_ << " made failed; the rest is closed");
    }
  }
}

Cost ledgerTotal() {
  Total& t = total();
  std::lock_guard lock(t.mutex);
  return t.held;
}

std::int64_t ledgerClients() { return total().clients.load(); }

}  // namespace ks::com
