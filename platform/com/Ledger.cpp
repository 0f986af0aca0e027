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
  }
};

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
  if (!account_) return {};
  Cost more = to;
  more -= cost_;
  Total& t = total();
  std::lock_guard lock(t.mutex);
  std::string why = account_->refusal(more, what);
  if (!why.empty()) return why;
  account_->held_ += more;
  t.held += more;
  cost_ = to;
  return {};
}

// ---- Account ----

std::shared_ptr<Account> Account::forClient(std::string client) {
  total().readSettings();
  HeapGauge::clientConnects();
  const Limits limits{std::max<std::int64_t>(comSetting(settings::kComAccountBytes), 1),
                      std::max<std::int64_t>(comSetting(settings::kComAccountDescriptors), 1)};
  ++total().clients;
  return std::shared_ptr<Account>(new Account(std::move(client), limits));
}

Account::~Account() { goes(); }

bool Account::goes() {
  std::lock_guard lock(mutex_);
  if (gone_) return false;
  gone_ = true;
  if (limits_.bytes > 0) --total().clients;
  return true;
}

const std::shared_ptr<Account>& Account::process() {
  static const std::shared_ptr<Account>* account = [] {
    total().readSettings();
    return new std::shared_ptr<Account>(new Account("this process", Limits{0, 0}));
  }();
  return *account;
}

std::string Account::refusal(const Cost& cost, std::string_view what) const {
  Total& t = total();
  const std::string thing(what);
  if (limits_.bytes > 0 && cost.bytes > 0 && held_.bytes + cost.bytes > limits_.bytes) {
    const char* setting = settings::kComAccountBytes.name;
    return thing + " would take " + sizeText(cost.bytes) + " more of the server's memory; this client's calls hold " +
           sizeText(held_.bytes) + " of the " + sizeText(limits_.bytes) + " they may (" + setting + ").";
  }
  if (limits_.descriptors > 0 && cost.descriptors > 0 && held_.descriptors + cost.descriptors > limits_.descriptors) {
    const char* setting = settings::kComAccountDescriptors.name;
    return thing + " would take " + descriptorsText(cost.descriptors) + " more; this client's calls hold " +
           descriptorsText(held_.descriptors) + " of the " + std::to_string(limits_.descriptors) + " they may (" +
           setting + ").";
  }
  if (cost.bytes > 0 && t.held.bytes + cost.bytes > t.bytesLimit.load()) {
    const char* setting = settings::kComServerBytes.name;
    return thing + " would take " + sizeText(cost.bytes) + " more of the server's memory; its clients hold " +
           sizeText(t.held.bytes) + " of the " + sizeText(t.bytesLimit.load()) + " it keeps for them all (" +
           setting + ").";
  }
  if (cost.descriptors > 0) {
    const std::int64_t most = t.descriptorsLimit();
    if (t.held.descriptors + cost.descriptors > most) {
      const char* setting = settings::kComDescriptorReserve.name;
      return thing + " would take " + descriptorsText(cost.descriptors) + " more; the server's clients hold " +
             descriptorsText(t.held.descriptors) + " of the " + std::to_string(std::max<std::int64_t>(most, 0)) +
             " it may give them, keeping " + std::to_string(t.reserve.load()) + " for accepting clients (" +
             setting + ").";
    }
  }
  return {};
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
    if (why.empty() && heap && heap->fromStart() > t.bytesLimit.load() + HeapGauge::kOwnBytes) {
      const char* setting = settings::kComServerBytes.name;
      why = std::string(what) + " would take " + sizeText(cost.bytes) +
            " more of the server's memory; its heap holds " + sizeText(heap->fromStart()) +
            " more than when its first client came, past the " + sizeText(t.bytesLimit.load()) +
            " it keeps for its clients all (" + setting + ") and the " + sizeText(HeapGauge::kOwnBytes) +
            " its own may take.";
    }
    if (why.empty()) {
      held_ += cost;
      t.held += cost;
    }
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
  Total& t = total();
  {
    std::lock_guard lock(t.mutex);
    held_ += cost;
    t.held += cost;
  }
  return Charge(shared_from_this(), cost);
}

void Account::giveBack(const Cost& cost) {
  Total& t = total();
  std::lock_guard lock(t.mutex);
  held_ -= cost;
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
