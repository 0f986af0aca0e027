// One IP scan: a name query with ":arp:" per address of the request's
// ranges, sent through the service's name-query endpoint, and the "iptable"
// document of the addresses that answered with a hardware address, written
// when the end timer first fires; the end also posts the quit of the thread.
//
// Owned by the service's registry under "Internal-IPScanner:" + Name. Its
// request, answers and timer all reach it on the thread of the apartment in
// which it was opened; nothing is locked.
//
// Settings (read when they are used):
//   IPScanAnswerWaitMs     ZUR_IPSCAN_ANSWER_WAIT_MS     how long the scan waits after an answer
//                                                        while queries are unanswered (10000)
//   IPScanMaxAnswerBytes   ZUR_IPSCAN_MAX_ANSWER_BYTES   longest Id, IP or MAC an answer may
//                                                        carry; longer answers are refused (256)
//   IPScanMaxTimeoutMs     ZUR_IPSCAN_MAX_TIMEOUT_MS     longest TimeoutMs a request may give; a
//                                                        longer (or negative) one is brought into
//                                                        range with a WARN (300000: five minutes
//                                                        without a single answer means the name-query
//                                                        server will not answer, and the scan holds
//                                                        its thread's loop until it ends)
//   IPScanMaxAddresses     ZUR_IPSCAN_MAX_ADDRESSES      most addresses one scan may query; a larger
//                                                        request is refused before any query goes out
//                                                        (65536: a /16, the largest network a site's
//                                                        cameras are found in; it costs a few MB of
//                                                        entries and 4 MB of queries)
//
// Only answers for addresses the scan asked, and not answered yet, count:
// others would end the scan before its real answers came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kscore/base/ExecutionModel.h"
#include "kscore/markup/XmlComposer.h"
#include "kscore/settings/Settings.h"
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

class KsFile;
class RerEvuverSvc;

namespace settings {
inline constexpr Setting kIPScanAnswerWaitMs{"IPScanAnswerWaitMs", "ZUR_IPSCAN_ANSWER_WAIT_MS"};
inline constexpr Setting kIPScanMaxAnswerBytes{"IPScanMaxAnswerBytes", "ZUR_IPSCAN_MAX_ANSWER_BYTES"};
inline constexpr Setting kIPScanMaxTimeoutMs{"IPScanMaxTimeoutMs", "ZUR_IPSCAN_MAX_TIMEOUT_MS"};
inline constexpr Setting kIPScanMaxAddresses{"IPScanMaxAddresses", "ZUR_IPSCAN_MAX_ADDRESSES"};
}  // namespace settings

// The registry key prefix of the scans.
inline constexpr char kIPScanKeyPrefix[] = "Internal-IPScanner:";

class Nm_IPScanSession final : public KsTimerCallback, public NMIPScanProtocol, public QcfComposerCallback {
 public:
  Nm_IPScanSession();
  ~Nm_IPScanSession() override;

  // Sends the queries and arms the end timer. Throws "svc->DqCtrl" without
  // a name-query endpoint, "outbound" when nothing serves it, a text naming
  // the scan and the setting when its ranges hold more addresses than
  // IPScanMaxAddresses, or the file error when the document cannot be
  // created; the session is then unusable.
  void open(RerEvuverSvc& service, std::unique_ptr<OpenIPScanSessionRec> request);
  // An answer to one of this scan's queries; after the end, and for an
  // address without an unanswered query, it is dropped.
  void onResult(std::unique_ptr<CxDnsQueryRec> answer);

  // NMIPScanProtocol: queries one range.
  void NMIPScanRange(std::unique_ptr<NMIPScanRangeRec> range) override;
  // KsTimerCallback: ends the scan.
  void onTimer(KsTimer& timer) override;
  // QcfComposerCallback: the document is kept until a flush writes it.
  void write(const char* data, std::size_t length) override { output_.append(data, length); }
  void flush() override;

  bool ended() const { return !timer_; }
  // Queries sent minus answers taken.
  std::int32_t outstanding() const { return outstanding_; }

 private:
  RerEvuverSvc* service_ = nullptr;
  std::unique_ptr<OpenIPScanSessionRec> request_;
  DnsQueryCtrlProtocol* queries_ = nullptr;
  std::unique_ptr<KsTimer> timer_;
  std::unique_ptr<KsFile> file_;
  std::unique_ptr<QcfComposer> composer_;
  std::string output_;
  std::int32_t outstanding_ = 0;
  std::vector<std::unique_ptr<NMIPResultRec>> entries_;
  // Queries not answered yet, per address.
  std::unordered_map<std::string, std::int32_t> unanswered_;
};

// The scan's handling of an answer that reached the name-query endpoint:
// handed to the scan it names, else dropped. Answers with an Id, IP or MAC
// beyond IPScanMaxAnswerBytes are refused with a WARN.
void routeIPScanAnswer(RerEvuverSvc& service, std::unique_ptr<CxDnsQueryRec> answer);
// Starts the scan the request describes, replacing one of the same Name.
void openIPScanSession(RerEvuverSvc& service, std::unique_ptr<OpenIPScanSessionRec> request);
// Warns about the scans that still wait for answers when the name-query
// server's connection is lost: what it had not finished sending is gone.
void warnIPScansOfLostServer(RerEvuverSvc& service);

}  // namespace ks
