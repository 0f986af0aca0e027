/*
 * Puts pictures on windows through Direct3D 9. A device copies or stretches a surface onto its
 * back buffer, and present shows it. Creation and a failed present both end in scheduleRetry,
 * whose timer runs tryCreate until the ready flag is set; meanwhile the drawing calls return
 * without effect. Devices of one group are found again by size, and each leaves the group's set in
 * its destructor. Failures while creating the Direct3D object or locking a surface raise an
 * assertion, the other Direct3D failures are only logged or retried.
 */
#include "rerevuver/device/Nm_Device.h"

#include <algorithm>
#include <exception>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsMutex.h"
#include "kscore/execution/Apartment.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/RerEvuverSettings.h"

namespace ks {
namespace {

constexpr char kDirectX9Failed[] = "0 && \"Calls to \"\"DirectX9\"\" failed.\"";
constexpr std::int64_t kDefaultRetryMs = 500;
// Creation failures logged per run of consecutive failures.
constexpr int kLoggedFailures = 2;

// Logs show the signed decimal form: 0x80004005 (E_FAIL) appears as -2147467259.
std::int32_t signedHr(HRESULT hr) { return static_cast<std::int32_t>(hr); }

[[noreturn]] void failDirectX9(const char* call, HRESULT hr) {
  LOG4CPLUS_ERROR(rerevuverLogger(), call << " failed, hRes: " << signedHr(hr));
  KS_FAIL(kDirectX9Failed);
}

}  // namespace

void* Nm_SharedObject::QueryInterface(const void*) { KS_FAIL("0"); }

std::uint32_t Nm_SharedObject::Release() {
  // The new count is kept in a local because count_ is gone after the delete. The count is a plain
  // integer, so references must be taken and released on one thread.
  const std::int32_t left = --count_;
  if (left == 0) delete this;
  return static_cast<std::uint32_t>(std::max(left, 0));
}

com::ComPtr<win::IDirect3D9> DXVideoRenderer_createDirect3D9() {
  win::IDirect3D9* d3d = win::Direct3DCreate9(win::D3D_SDK_VERSION);
  // Direct3DCreate9 reports failure only as null, without an HRESULT, so E_FAIL is logged.
  if (!d3d) failDirectX9("((HRESULT)0x80004005L)", win::E_FAIL);
  LOG4CPLUS_INFO(rerevuverLogger(), "DXVideoRenderer_createDirect3D9(): OK");
  return com::ComPtr<win::IDirect3D9>::adopt(d3d);
}

com::ComPtr<win::IDirect3D9> sharedDirect3D() {
  // Made under the static-initialisation lock, so viewer threads that start
  // together share one object; the process keeps its own reference.
  static win::IDirect3D9* shared = nullptr;
  win::IDirect3D9* d3d = lazyStatic(shared, [] {
    com::ComPtr<win::IDirect3D9> made = DXVideoRenderer_createDirect3D9();
    win::IDirect3D9* raw = made.get();
    // This extra reference belongs to the static pointer. Without it, the release by `made` at the
    // end of the lambda would leave the pointer dangling.
    raw->AddRef();
    return raw;
  });
  return com::ComPtr<win::IDirect3D9>(d3d);
}

com::ComPtr<Nm_Device> createDevice(HWND window, int width, int height, Nm_DeviceGroup* group) {
  // Held by a counted pointer before init, so the device is deleted if init raises.
  com::ComPtr<Nm_Device> device = com::ComPtr<Nm_Device>(new Nm_Device);
  device->init(window, width, height);
  // Joined only after init, so a raise there leaves the set untouched. A device whose creation
  // failed is entered too and becomes usable once its retry succeeds.
  if (group) {
    device->group_ = group;
    group->devices_.insert(device.get());
  }
  return device;
}

Nm_Device::~Nm_Device() {
  // The set holds bare pointers, so the device must take itself out before it goes.
  if (group_) group_->devices_.erase(this);
  stretch_.reset();
  backBuffer_.reset();
  device_.reset();
  retry_.reset();
  d3d_.reset();
}

void Nm_Device::init(HWND window, int width, int height) {
  window_ = window;
  width_ = width;
  height_ = height;
  d3d_ = sharedDirect3D();
  tryCreate();
}

HRESULT Nm_Device::tryCreate() {
  ready_ = false;
  // Filled anew on each try, because Direct3D writes the values it chose back into the structure;
  // the unknown format below becomes the display's, which backBufferFormat() then returns.
  params_ = win::D3DPRESENT_PARAMETERS();
  params_.BackBufferWidth = static_cast<win::UINT>(width_);
  params_.BackBufferHeight = static_cast<win::UINT>(height_);
  params_.BackBufferFormat = win::D3DFMT_UNKNOWN;
  params_.BackBufferCount = 1;
  params_.MultiSampleType = win::D3DMULTISAMPLE_NONE;
  params_.MultiSampleQuality = 0;
  params_.SwapEffect = win::D3DSWAPEFFECT_DISCARD;
  params_.hDeviceWindow = window_;
  params_.Windowed = 1;
  params_.EnableAutoDepthStencil = 0;
  params_.AutoDepthStencilFormat = win::D3DFMT_UNKNOWN;
  params_.Flags = win::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  params_.FullScreen_RefreshRateInHz = 0;
  params_.PresentationInterval = win::D3DPRESENT_INTERVAL_IMMEDIATE;
  // Reset fails while default-pool surfaces are still referenced, so both go first. Holders of
  // other default-pool surfaces from createSurface must release theirs as well.
  backBuffer_.reset();
  stretch_.reset();

  HRESULT hr;
  // After a failed Present the device still exists and is reset; only when there is none yet is it
  // created.
  if (device_) {
    hr = device_->Reset(&params_);
  } else {
    hr = d3d_->CreateDevice(win::D3DADAPTER_DEFAULT, win::D3DDEVTYPE_HAL, 0,
                            win::D3DCREATE_SOFTWARE_VERTEXPROCESSING | win::D3DCREATE_FPU_PRESERVE, &params_,
                            device_.put());
  }
  if (win::FAILED(hr)) {
    // A device that stays lost would otherwise log every retry.
    if (++failures_ <= kLoggedFailures)
      LOG4CPLUS_WARN(rerevuverLogger(), "Calls to CreateDevice() failed: hRes: " << signedHr(hr) << ", backBuffer: "
                                                                               << width_ << "x" << height_);
    scheduleRetry();
    return hr;
  }
  failures_ = 0;
  hr = device_->GetBackBuffer(0, 0, win::D3DBACKBUFFER_TYPE_MONO, backBuffer_.put());
  if (win::FAILED(hr)) {
    scheduleRetry();
    LOG4CPLUS_WARN(rerevuverLogger(),
                   "Calls to d3dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &d3backsurface) failed: hRes: "
                       << signedHr(hr));
    return hr;
  }
  // Must be set before the next line, since createSurface returns null while the device is not
  // ready. If the stretch surface cannot be made, the device stays ready and stretchTarget() is
  // null.
  ready_ = true;
  stretch_ = createSurface(win::D3DPOOL_DEFAULT, width_, height_, win::D3DFMT_YUY2);
  return hr;
}

void Nm_Device::scheduleRetry() {
  // A failing retry comes through here again from tryCreate; the timer already running is kept.
  if (retry_) return;
  retry_ = createTimerInCurrentApartment();
  retry_->start(this, static_cast<std::uint32_t>(settingNumber(settings::kDeviceRetryMs, kDefaultRetryMs)));
}

void Nm_Device::onTimer(KsTimer& timer) {
  if (&timer != retry_.get()) return;
  tryCreate();
  if (ready_) retry_.reset();
}

com::ComPtr<win::IDirect3DSurface9> Nm_Device::createSurface(win::D3DPOOL pool, int width, int height,
                                                            win::D3DFORMAT format) {
  com::ComPtr<win::IDirect3DSurface9> surface;
  if (!ready_) return surface;
  const HRESULT hr = device_->CreateOffscreenPlainSurface(static_cast<win::UINT>(width), static_cast<win::UINT>(height),
                                                          format, pool, surface.put(), nullptr);
  if (win::FAILED(hr)) {
    // The format is written in hex, so YUY2 reads 32595559.
    LOG4CPLUS_WARN(rerevuverLogger(), "Creating surface failed..." << std::hex << format);
    surface.reset();
  }
  return surface;
}

void Nm_Device::updateBackBuffer(com::ComPtr<win::IDirect3DSurface9> source) {
  if (!backBuffer_ || !source) return;
  // UpdateSurface copies from system memory to the default pool without scaling or converting, so
  // the source must have the back buffer's format and fit in it.
  const HRESULT hr = device_->UpdateSurface(source.get(), nullptr, backBuffer_.get(), nullptr);
  if (win::FAILED(hr)) LOG4CPLUS_INFO(rerevuverLogger(), "UpdateSurface() failed: " << signedHr(hr));
}

void Nm_Device::stretchSurface(com::ComPtr<win::IDirect3DSurface9> source, com::ComPtr<win::IDirect3DSurface9> target) {
  if (!backBuffer_ || !source || !target) return;
  // A caller that passes the same surface twice has its picture in the target already and needs
  // only the stretch.
  if (source.get() != target.get()) {
    const HRESULT hr = device_->UpdateSurface(source.get(), nullptr, target.get(), nullptr);
    if (win::FAILED(hr)) {
      LOG4CPLUS_INFO(rerevuverLogger(), "UpdateSurface() failed: " << signedHr(hr));
      // Stretching now would show the target's previous content.
      return;
    }
  }
  const HRESULT hr = device_->StretchRect(target.get(), nullptr, backBuffer_.get(), nullptr, win::D3DTEXF_NONE);
  if (win::FAILED(hr)) LOG4CPLUS_INFO(rerevuverLogger(), "StretchSurface() failed: " << signedHr(hr));
}

void Nm_Device::present(HWND overrideWindow) {
  if (!ready_) return;
  const HRESULT hr = device_->Present(nullptr, nullptr, overrideWindow, nullptr);
  if (win::SUCCEEDED(hr)) return;
  // Any failure counts as a lost device. With the surfaces released, updateBackBuffer and
  // stretchSurface do nothing until tryCreate makes new ones.
  ready_ = false;
  backBuffer_.reset();
  stretch_.reset();
  scheduleRetry();
}

Nm_DeviceGroup::~Nm_DeviceGroup() {
  // Devices still referenced elsewhere outlive the group; with a null group_ their destructors do
  // not reach into the deleted set.
  for (Nm_Device* d : devices_) d->group_ = nullptr;
}

namespace {

void makeFont(const char16_t* face, int tenthsOfPoint, Nm_GdiObject& out) {
  win::LOGFONTW lf{};
  lf.lfHeight = tenthsOfPoint;
  lf.lfWeight = win::FW_BOLD;
  lf.lfCharSet = win::DEFAULT_CHARSET;
  // Stops at 31 characters, so the last of the 32 elements stays zero and ends the name.
  for (int i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
  createPointFont(lf, 0, out);
}

}  // namespace

const Nm_GdiSet& Nm_DeviceGroup::ensureGdiObjects() {
  if (gdi_) return *gdi_;
  gdi_ = std::make_unique<Nm_GdiSet>();
  gdi_->blueBrush.reset(win::CreateSolidBrush(win::RGB(0, 0, 255)));
  gdi_->blackPen.reset(win::CreatePen(win::PS_SOLID, 4, win::RGB(0, 0, 0)));
  makeFont(u"Tahoma", 100, gdi_->statusFont);
  makeFont(u"Tahoma", 112, gdi_->timeFont);
  makeFont(u"\u65b0\u7d30\u660e\u9ad4", 128, gdi_->channelFont);
  makeFont(u"Tahoma", 60, gdi_->smallFont);
  return *gdi_;
}

com::ComPtr<Nm_Device> Nm_DeviceGroup::getDevice(HWND window, int width, int height) {
  // The shared device may have been made for another window, so a viewer should pass its own to
  // present. Sizes must match exactly: a 704x576 device does not serve 704x480.
  if (Nm_Device* d = findDevice(width, height)) return com::ComPtr<Nm_Device>(d);
  return createDevice(window, width, height, this);
}

Nm_Device* Nm_DeviceGroup::findDevice(int width, int height) const {
  for (Nm_Device* d : devices_)
    if (d->width() == width && d->height() == height) return d;
  return nullptr;
}

Nm_SurfaceLock::Nm_SurfaceLock(com::ComPtr<win::IDirect3DSurface9> surface, const win::RECT* rect)
    : surface_(std::move(surface)) {
  // A null surface takes the same path as a failed lock. When this raises, the destructor does not
  // run, so nothing unlocked is ever unlocked.
  const HRESULT hr = surface_ ? surface_->LockRect(&locked_, rect, 0) : win::E_FAIL;
  if (win::FAILED(hr)) failDirectX9("d3backsurface->LockRect(&d3lock, rect, 0)", hr);
}

Nm_SurfaceLock::~Nm_SurfaceLock() noexcept(false) {
  const HRESULT hr = surface_->UnlockRect();
  surface_.reset();
  // Raised only when no other failure is on its way out of the scope.
  if (win::FAILED(hr) && std::uncaught_exceptions() == 0) failDirectX9("d3backsurface->UnlockRect()", hr);
}

}  // namespace ks
