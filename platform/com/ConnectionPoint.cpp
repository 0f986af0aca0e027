#include "platform/com/ConnectionPoint.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <string>

#include "platform/com/CallingPeer.h"
#include "platform/com/ComSettings.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"

namespace ks::com {
namespace {

log4cplus::Logger& comLogger() {
  // Never destroyed: an object may still be advised while the program exits.
  static log4cplus::Logger* logger = new log4cplus::Logger(log4cplus::Logger::getInstance("Kestrin.Platform.Com"));
  return *logger;
}

// Whether one more sink may connect; when not, says so to the caller and
// in the log.
bool roomForASink(std::size_t held) {
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(comSetting(settings::kComSinks), 1));
  if (held < most) return true;
  const std::string& peer = callingPeer();
  const std::string count = std::to_string(most);
  LOG4CPLUS_WARN(comLogger(), "com: Advise from " << (peer.empty() ? "a caller in this process" : "the " + peer)
                                                  << " gets CONNECT_E_ADVISELIMIT: the connection point holds "
                                                  << count << " sinks, the limit (" << settings::kComSinks.name
                                                  << ")");
  SetErrorInfo({u"com",
                win::utf8ToUtf16("This connection point holds " + count + " sinks, the most it may (" +
                                 settings::kComSinks.name + "); unadvise one before advising another."),
                {},
                0});
  return false;
}

}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IUnknown::kIid && iid != IConnectionPoint::kIid) return E_NOINTERFACE;
  *out = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = owner_;
  owner_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  ComPtr<IDispatch> d;
  if (FAILED(sink->QueryInterface(IDispatch::kIid, d.putVoid())) || !d) return CONNECT_E_CANNOTCONNECT;
  if (!roomForASink(sinks_.size())) return CONNECT_E_ADVISELIMIT;
  const std::shared_ptr<Account>& account = callingAccount();
  Charge charge;
  if (const HRESULT hr = account->take(cost::kSink, "an event sink", &charge); FAILED(hr)) return hr;
  const DWORD made = nextCookie_++;
  // A sink whose client went receives nothing more, and what it keeps
  // alive (this object itself, advised as its own sink) must go.
  Account::Closing closing = account->onClientGone([this, made] { Unadvise(made); });
  sinks_.emplace(made, Sink{std::move(d), std::move(charge), std::move(closing)});
  *cookie = made;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = sinks_.find(cookie);
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  // The sink may be released only after it has left the table: its
  // destruction may call back into this object, or end it.
  Sink leaving = std::move(it->second);
  sinks_.erase(it);
  return S_OK;
}

void ConnectionPoint::clear() {
  // Out of the table first, as for Unadvise.
  std::map<DWORD, Sink> leaving = std::move(sinks_);
  sinks_.clear();
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::sinks() const {
  std::vector<ComPtr<IDispatch>> out;
  out.reserve(sinks_.size());
  for (const auto& [cookie, s] : sinks_) out.push_back(s.sink);
  return out;
}

HRESULT ConnectionPoint::fire(DISPID id, std::span<VARIANT> args) {
  HRESULT result = S_OK;
  for (const ComPtr<IDispatch>& sink : sinks()) {
    if (const HRESULT hr = dispatchCallKeepingErrorInfo(sink.get(), id, DISPATCH_METHOD, args, nullptr); FAILED(hr))
      result = hr;
  }
  return result;
}

HRESULT findConnectionPoint(std::span<ConnectionPoint* const> points, REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* p : points) {
    if (p->iid() == iid) {
      *out = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace ks::com
