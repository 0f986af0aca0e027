/*
 * Resolves the service a re-publishing option needs; both pointers are constant nulls, so each
 * request stops at its check and names the missing service in the assertion.
 */
#include "rerevuver/threadviewer/Nm_Republishing.h"

#include "kscore/base/AssertionException.h"

namespace ks {
namespace {

// Never set: no re-publishing server is part of this program.
Nm_StreamProxyService* const g_rtspsvc = nullptr;
Nm_StreamProxyService* const g_httplivestrmsvc = nullptr;

}  // namespace

Nm_StreamProxyService& rtspService() {
  KS_CHECK(g_rtspsvc, "g_rtspsvc");
  return *g_rtspsvc;
}

Nm_StreamProxyService& httpLiveStreamingService() {
  KS_CHECK(g_httplivestrmsvc, "g_httplivestrmsvc");
  return *g_httplivestrmsvc;
}

void openRepublishingProxies(Nm_RepublishMode mode, bool jpeg) {
  if (mode == Nm_RepublishMode::kRtsp) (void)rtspService();
  if (mode == Nm_RepublishMode::kHttpLiveStreaming) (void)httpLiveStreamingService();
  // Independent of the mode, so ":jpeg:" alone also needs the live-streaming service.
  if (jpeg) (void)httpLiveStreamingService();
}

}  // namespace ks
