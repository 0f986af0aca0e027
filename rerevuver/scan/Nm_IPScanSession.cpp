#include "rerevuver/scan/Nm_IPScanSession.h"

#include <utility>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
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

  timer_ = createTimerInCurrentApartment();
  timer_->start(this, static_cast<std::uint32_t>(request_->TimeoutMs));

  std::unique_ptr<OpenFileRec> fileRec = newOpenFileRec();
  fileRec->FileName = request_->OutputFileName;
  fileRec->Truncate = true;
  file_ = newKsFile(std::move(fileRec));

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
    queries_->CxDnsQuery(std::move(query));
    entries_.push_back(std::move(entry));
  }
}

void Nm_IPScanSession::onResult(std::unique_ptr<CxDnsQueryRec> answer) {
  if (!timer_) return;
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
