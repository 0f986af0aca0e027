// The services a viewer would re-publish its pictures through (an RTSP
// server, an HTTP live-streaming server). None exists in this program:
// the process-wide references stay null and asking for either fails its
// assertion, which is how the options ":rtspsvr:", ":htlssvr:" and ":jpeg:"
// end. Any thread.
#pragma once

namespace ks {

class Nm_StreamProxyService;

// Which server a viewer re-publishes through (":rtspsvr:", ":htlssvr:").
enum class Nm_RepublishMode : int { kNoRepublish = 0, kRtsp = 1, kHttpLiveStreaming = 2 };

// Raise "g_rtspsvc" / "g_httplivestrmsvc" while no such service exists.
Nm_StreamProxyService& rtspService();
Nm_StreamProxyService& httpLiveStreamingService();

// The proxies of a re-publishing mode and of ":jpeg:", asked for whenever a
// viewer's picture size or surface changes.
void openRepublishingProxies(Nm_RepublishMode mode, bool jpeg);

}  // namespace ks
