#include "rerevuver/scan/Nm_IPScanSession.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "platform/files/PrivateFile.h"
#include "platform/msg/Msg.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/RerEvuverSettings.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {
namespace {

constexpr std::int64_t kDefaultAnswerWaitMs = 10000;
// Once every query is answered there is nothing left to wait for.
constexpr std::uint32_t kLastAnswerWaitMs = 10;
constexpr std::int64_t kDefaultMaxAnswerBytes = 256;
constexpr std::int64_t kDefaultMaxTimeoutMs = 300000;
constexpr std::int64_t kDefaultMaxAddresses = 65536;

std::uint32_t answerWaitMs() {
  return static_cast<std::uint32_t>(settingNumber(settings::kIPScanAnswerWaitMs, kDefaultAnswerWaitMs));
}

// Refuses, with a WARN, an answer whose texts that the scan keeps or looks
// up are beyond the limit. The value itself is not logged: it is what is
// too large.
bool refuseOversized(const CxDnsQueryRec& answer) {
  const auto limit =
      static_cast<std::size_t>(settingNumber(settings::kIPScanMaxAnswerBytes, kDefaultMaxAnswerBytes));
  const std::pair<const char*, const std::string*> parts[] = {
      {"Id", &answer.Id}, {"IP", &answer.IP}, {"MAC", &answer.MAC}};
  for (const auto& [name, text] : parts) {
    if (text->size() <= limit) continue;
    LOG4CPLUS_WARN(rerevuverLogger(), "name-query answer refused: its " << name << " has " << text->size()
                                                                        << " bytes, the limit is " << limit);
    return true;
  }
  return false;
}

// TimeoutMs within [0, IPScanMaxTimeoutMs]. A negative value, which a
// script may mean as "no limit", gets the longest wait allowed.
std::uint32_t boundedTimeoutMs(const OpenIPScanSessionRec& request) {
  const std::int64_t most = settingNumber(settings::kIPScanMaxTimeoutMs, kDefaultMaxTimeoutMs);
  const std::int64_t asked = request.TimeoutMs;
  if (asked >= 0 && asked <= most) return static_cast<std::uint32_t>(asked);
  LOG4CPLUS_WARN(rerevuverLogger(), "IP scan " << logSafe(request.Name) << ": TimeoutMs " << asked
                                               << " taken as " << most << " (IPScanMaxTimeoutMs)");
  return static_cast<std::uint32_t>(std::min<std::int64_t>(most, UINT32_MAX));
}

// Counts the addresses of a request's ranges from copies, so the request
// keeps them for the scan.
class AddressCount final : public NMIPScanProtocol {
 public:
  void NMIPScanRange(std::unique_ptr<NMIPScanRangeRec> range) override {
    if (range->End >= range->Start) total += static_cast<std::int64_t>(range->End) - range->Start + 1;
  }
  std::int64_t total = 0;
};

Nm_IPScanSession* findSession(RerEvuverSvc& service, const std::string& name) {
  return service.namedObjects().findObject<Nm_IPScanSession>(kIPScanKeyPrefix + name);
}

}  // namespace

Nm_IPScanSession::Nm_IPScanSession() = default;

// The composer goes before the file and the buffer it writes into.
Nm_IPScanSession::~Nm_IPScanSession() {
  composer_.reset();
  timer_.reset();
  file_.reset();
}

void Nm_IPScanSession::open(RerEvuverSvc& service, std::unique_ptr<OpenIPScanSessionRec> request) {
  service_ = &service;
  request_ = std::move(request);
  KS_CHECK(service.DqCtrl, "svc->DqCtrl");
  queries_ = service.DqCtrl->outbound();
  // Refused before anything is made or sent: every address costs an entry
  // and a query written at once.
  if (request_->Ranges.get()) {
    AddressCount count;
    request_->Ranges->deliverCopiesTo(count);
    const std::int64_t most = settingNumber(settings::kIPScanMaxAddresses, kDefaultMaxAddresses);
    if (count.total > most)
      KS_FAIL(("IP scan " + logSafe(request_->Name) + ": " + std::to_string(count.total) +
               " addresses, more than the limit of " + std::to_string(most) + " (IPScanMaxAddresses)")
                  .c_str());
  }

  timer_ = createTimerInCurrentApartment();
  timer_->start(this, boundedTimeoutMs(*request_));

  // The table of the user's network is the user's alone, emptied at the
  // start: never written through a link at its name, nor into a fifo that
  // would hold the thread until someone read it.
  std::string why;
  const int fd = win::openPrivateFile(win::normalizePath(request_->OutputFileName), win::PrivateOpen::kTruncate, why);
  if (fd < 0)
    KS_FAIL_OPEN("the IP scan's OutputFileName cannot be opened", why, request_->OutputFileName);
  std::unique_ptr<OpenFileRec> fileRec = newOpenFileRec();
  fileRec->FileName = request_->OutputFileName;
  fileRec->Truncate = true;
  file_ = newKsFile(std::move(fileRec), fd);

  composer_ = newQcfComposer(newQcfComposerConfigRec(), this);
  composer_->xmlComposer().startElement("iptable", nullptr);
  if (request_->Ranges.get()) request_->Ranges->deliverAllTo(*this);
}

void Nm_IPScanSession::NMIPScanRange(std::unique_ptr<NMIPScanRangeRec> range) {
  // 64-bit, so that an End of the largest int32 still ends the loop.
  for (std::int64_t n = range->Start; n <= range->End; ++n) {
    ++outstanding_;
    const std::string address = range->Prefix + std::to_string(n);
    std::unique_ptr<NMIPResultRec> entry = newNMIPResultRec();
    entry->ip = address;
    std::unique_ptr<CxDnsQueryRec> query = newCxDnsQueryRec();
    query->Id = request_->Name;
    query->IP = address;
    query->Options = ":arp:";
    ++unanswered_[address];
    queries_->CxDnsQuery(std::move(query));
    entries_.push_back(std::move(entry));
  }
}

void Nm_IPScanSession::onResult(std::unique_ptr<CxDnsQueryRec> answer) {
  if (!timer_) return;
  const auto asked = unanswered_.find(answer->IP);
  if (asked == unanswered_.end()) {
    LOG4CPLUS_INFO(rerevuverLogger(), "warning, dropping: " << *answer << " (no query for this address waits)");
    return;
  }
  if (--asked->second == 0) unanswered_.erase(asked);
  --outstanding_;
  LOG4CPLUS_INFO(rerevuverLogger(), *answer << ", nq: " << outstanding_);
  for (const std::unique_ptr<NMIPResultRec>& entry : entries_) {
    if (entry->ip == answer->IP) {
      entry->mac = answer->MAC;
      break;
    }
  }
  timer_->start(this, outstanding_ > 0 ? answerWaitMs() : kLastAnswerWaitMs);
}

void Nm_IPScanSession::onTimer(KsTimer&) {
  LOG4CPLUS_INFO(rerevuverLogger(), "Timer triggered!!");
  queries_->CxDnsWaitTerminate(newCxDnsWaitTerminateRec());
  // From here on answers are only dropped; the timer is gone, so it cannot
  // fire again, also when writing the document fails.
  timer_.reset();
  for (const std::unique_ptr<NMIPResultRec>& entry : entries_) {
    if (!entry->mac.empty() && entry->mac != "(error)") entry->compose(*composer_);
    composer_->flush();
  }
  composer_->xmlComposer().endElement("iptable");
  composer_->flush();
  file_.reset();
  win::PostQuitMessage(0);
}

void Nm_IPScanSession::flush() {
  if (!output_.empty()) file_->write(output_.data(), static_cast<std::uint32_t>(output_.size()));
  output_.clear();
}

void openIPScanSession(RerEvuverSvc& service, std::unique_ptr<OpenIPScanSessionRec> request) {
  LOG4CPLUS_INFO(rerevuverLogger(), *request);
  const std::string key = kIPScanKeyPrefix + request->Name;
  auto session = std::make_unique<Nm_IPScanSession>();
  session->open(service, std::move(request));
  service.namedObjects().put(key, std::move(session));
}

void routeIPScanAnswer(RerEvuverSvc& service, std::unique_ptr<CxDnsQueryRec> answer) {
  if (refuseOversized(*answer)) return;
  if (Nm_IPScanSession* session = findSession(service, answer->Id)) {
    session->onResult(std::move(answer));
    return;
  }
  LOG4CPLUS_INFO(rerevuverLogger(), "warning, dropping: " << *answer);
}

void warnIPScansOfLostServer(RerEvuverSvc& service) {
  for (VariantAttributeRange r = service.namedObjects().prefixRange(kIPScanKeyPrefix); r.valid(); r.next()) {
    auto* held = dynamic_cast<VariantAttributeT<Nm_IPScanSession>*>(r.value());
    const Nm_IPScanSession* session = held ? held->value() : nullptr;
    if (!session || session->ended() || session->outstanding() <= 0) continue;
    LOG4CPLUS_WARN(rerevuverLogger(), "name-query server lost; answers cut short are dropped: scan "
                                          << r.key().substr(sizeof kIPScanKeyPrefix - 1) << " waits for "
                                          << session->outstanding() << " answers");
  }
}

}  // namespace ks
