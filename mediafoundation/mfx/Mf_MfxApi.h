// The Media SDK calls the H.264 decoder makes, behind one replaceable
// facade: the real dispatcher (libmfx) by default; tests put a scripted SDK
// in its place. Any thread; the facade is replaced only while no decoder
// uses it.
#pragma once

#include <mfxvideo.h>

#include <memory>

namespace ks {

class Mf_MfxApi {
 public:
  virtual ~Mf_MfxApi() = default;
  virtual mfxStatus Init(mfxIMPL impl, mfxVersion* version, mfxSession* session) = 0;
  virtual mfxStatus Close(mfxSession session) = 0;
  virtual mfxStatus DecodeHeader(mfxSession session, mfxBitstream* bs, mfxVideoParam* par) = 0;
  virtual mfxStatus DecodeInit(mfxSession session, mfxVideoParam* par) = 0;
  virtual mfxStatus DecodeFrameAsync(mfxSession session, mfxBitstream* bs, mfxFrameSurface1* work,
                                     mfxFrameSurface1** out, mfxSyncPoint* sync) = 0;
  virtual mfxStatus DecodeClose(mfxSession session) = 0;
  virtual mfxStatus SyncOperation(mfxSession session, mfxSyncPoint sync, mfxU32 wait) = 0;
};

// The facade in use.
Mf_MfxApi& mfxApi();
// Puts another SDK in place; returns the one that was there.
std::unique_ptr<Mf_MfxApi> replaceMfxApi(std::unique_ptr<Mf_MfxApi> api);

// Whether a session of that implementation opens; a failure is logged as
// the decoder's initialisation failure.
bool mfxSessionOpens(mfxIMPL impl);

}  // namespace ks
