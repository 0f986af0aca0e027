/*
 * Forwards Media SDK calls to libmfx through one process-wide slot that can be given another
 * implementation. Callers reach it through mfxApi() at each call, so a replacement takes effect
 * from the next call on.
 */
#include "mediafoundation/mfx/Mf_MfxApi.h"

#include <atomic>

#include "mediafoundation/plugins/MediaFoundationLog.h"

namespace ks {
namespace {

class LibMfx final : public Mf_MfxApi {
 public:
  mfxStatus Init(mfxIMPL impl, mfxVersion* v, mfxSession* s) override { return MFXInit(impl, v, s); }
  mfxStatus Close(mfxSession s) override { return MFXClose(s); }
  mfxStatus DecodeHeader(mfxSession s, mfxBitstream* bs, mfxVideoParam* p) override {
    return MFXVideoDECODE_DecodeHeader(s, bs, p);
  }
  mfxStatus DecodeInit(mfxSession s, mfxVideoParam* p) override { return MFXVideoDECODE_Init(s, p); }
  mfxStatus DecodeFrameAsync(mfxSession s, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
                             mfxSyncPoint* sync) override {
    return MFXVideoDECODE_DecodeFrameAsync(s, bs, work, out, sync);
  }
  mfxStatus DecodeClose(mfxSession s) override { return MFXVideoDECODE_Close(s); }
  mfxStatus SyncOperation(mfxSession s, mfxSyncPoint sp, mfxU32 wait) override {
    return MFXVideoCORE_SyncOperation(s, sp, wait);
  }
};

// The local static is built on first use, which makes it ready even for callers that run during
// static initialisation.
std::unique_ptr<Mf_MfxApi>& slot() {
  static std::unique_ptr<Mf_MfxApi> api = std::make_unique<LibMfx>();
  return api;
}

}  // namespace

Mf_MfxApi& mfxApi() { return *slot(); }

std::unique_ptr<Mf_MfxApi> replaceMfxApi(std::unique_ptr<Mf_MfxApi> api) {
  std::unique_ptr<Mf_MfxApi> old = std::move(slot());
  // A null argument puts the real library back, so the slot is never left empty and mfxApi() can
  // dereference it unchecked.
  slot() = api ? std::move(api) : std::make_unique<LibMfx>();
  return old;
}

bool mfxSessionOpens(mfxIMPL impl) {
  mfxVersion version{};
  // The version asked for is the lowest the caller accepts.
  version.Major = 1;
  version.Minor = 1;
  mfxSession session = nullptr;
  const mfxStatus ret = mfxApi().Init(impl, &version, &session);
  if (ret == MFX_ERR_NONE) {
    // The session served only as a probe and is closed at once.
    mfxApi().Close(session);
    return true;
  }
  LOG4CPLUS_ERROR(mediaFoundationLogger(), "ret == MFX_ERR_NONE: session->Init() failed: " << ret);
  return false;
}

}  // namespace ks
