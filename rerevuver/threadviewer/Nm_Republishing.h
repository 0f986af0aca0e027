// The services a viewer would re-publish its pictures through (an RTSP
// server, an HTTP live-streaming server). None exists in this program:
// the process-wide references stay null and asking for either fails its
// assertion, which is how the options ":rtspsvr:", ":htlssvr:" and ":jpeg:"
// end. Any thread.
#pragma once

namespace ks {

class Nm_StreamProxyService;

// Raise "g_rtspsvc" / "g_httplivestrmsvc" while no such service exists.
Nm_StreamProxyService& rtspService();
Nm_StreamProxyService& httpLiveStreamingService();

}  // namespace ks
