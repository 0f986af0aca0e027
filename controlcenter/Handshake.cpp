#include "controlcenter/Handshake.h"

#include <mutex>
#include <optional>

#include "kscore/logging/KsLog.h"
#include "qcfloader/resources/ResManager.h"

namespace ks {
namespace {

constexpr const char kResId[] = "vn.handshake.key";

// Set on the main thread during start-up and read by every recorder
// conversation afterwards; the lock keeps a first read on another thread
// from racing the set.
std::mutex& handshakeMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& handshakeText() {
  static std::optional<std::string> text;
  return text;
}

std::string fromSetting() {
  std::optional<std::string> v = Settings::value(settings::kHandshakeKey);
  if (!v || v->empty()) {
    LOG4CPLUS_ERROR(loaderLogger(), "setting " << settings::kHandshakeKey.name
                                               << " is not configured: recorder logins will be refused");
    return {};
  }
  return *v;
}

}  // namespace

std::string handshakePassword() {
  std::lock_guard<std::mutex> lock(handshakeMutex());
  if (!handshakeText()) handshakeText() = fromSetting();
  return *handshakeText();
}

void setHandshakePassword(const std::string& text) {
  std::lock_guard<std::mutex> lock(handshakeMutex());
  handshakeText() = text;
}

void publishHandshakeText() {
  const std::string text = fromSetting();
  auto rec = newResTextRec();
  rec->Rid = kResId;
  rec->En = text;
  resManager().addResText(std::move(rec));
  setHandshakePassword(text);
}

}  // namespace ks
