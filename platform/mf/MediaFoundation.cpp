/*
 * Implements the media objects that decoders exchange: keyed attribute stores, byte buffers, and
 * samples that hold a list of buffers. Media types and samples share one attribute store template,
 * and a sample adds its buffer list to it. The factories at the end hand each new object to the
 * caller through an out pointer. Code that goes through loadMfplat gets two of those factories as
 * function pointers, or null while the installation switch is off.
 */
#include "platform/mf/MediaFoundation.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <variant>
#include <vector>

namespace ks::mf {
namespace {

template <typename I>
class Attributes : public com::ComObject<I> {
 public:
  HRESULT GetUINT32(const GUID& key, UINT32* value) override { return get(key, value); }
  HRESULT SetUINT32(const GUID& key, UINT32 value) override { return set(key, value); }
  HRESULT GetUINT64(const GUID& key, UINT64* value) override { return get(key, value); }
  HRESULT SetUINT64(const GUID& key, UINT64 value) override { return set(key, value); }
  HRESULT GetGUID(const GUID& key, GUID* value) override { return get(key, value); }
  HRESULT SetGUID(const GUID& key, const GUID& value) override { return set(key, value); }

 private:
  using Value = std::variant<UINT32, UINT64, GUID>;

  // The stored type must match exactly, with no widening: a key set through SetUINT32 and read
  // through GetUINT64 gives MF_E_INVALIDTYPE. On failure the caller's value is left untouched.
  template <typename T>
  HRESULT get(const GUID& key, T* out) {
    if (!out) return win::E_POINTER;
    const auto it = values_.find(key);
    if (it == values_.end()) return MF_E_ATTRIBUTENOTFOUND;
    const T* v = std::get_if<T>(&it->second);
    if (!v) return MF_E_INVALIDTYPE;
    *out = *v;
    return win::S_OK;
  }
  template <typename T>
  HRESULT set(const GUID& key, const T& value) {
    // Setting a key again replaces both the value and its type.
    values_[key] = value;
    return win::S_OK;
  }

  std::map<GUID, Value> values_;
};

class MediaType final : public Attributes<IMFMediaType> {
 public:
  HRESULT GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
};

class MemoryBuffer final : public com::ComObject<IMFMediaBuffer> {
 public:
  // The capacity is fixed here, while the current length starts at 0, so whoever fills the buffer
  // must call SetCurrentLength for readers to see the bytes.
  explicit MemoryBuffer(DWORD size) : bytes_(size) {}
  HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (!data) return win::E_POINTER;
    *data = bytes_.data();
    if (maxLength) *maxLength = static_cast<DWORD>(bytes_.size());
    if (currentLength) *currentLength = length_;
    return win::S_OK;
  }
  HRESULT Unlock() override { return win::S_OK; }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return win::E_POINTER;
    *length = length_;
    return win::S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    // Keeps length_ within bytes_, which readers rely on when they copy that many bytes from the
    // locked pointer.
    if (length > bytes_.size()) return win::E_INVALIDARG;
    length_ = length;
    return win::S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return win::E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return win::S_OK;
  }

 private:
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
};

class Sample final : public Attributes<IMFSample> {
 public:
  HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return win::E_POINTER;
    buffers_.emplace_back(buffer);
    return win::S_OK;
  }
  HRESULT GetBufferCount(DWORD* count) override {
    if (!count) return win::E_POINTER;
    *count = static_cast<DWORD>(buffers_.size());
    return win::S_OK;
  }
  // The caller gets a reference of its own, and the sample keeps its one.
  HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (buffers_.empty()) return win::E_FAIL;
    // Joining changes the sample itself: buffers with current lengths 3 and 5 become one of 8
    // bytes, GetBufferCount then reports 1, and a second call returns that same buffer without
    // copying.
    if (buffers_.size() > 1) {
      std::vector<BYTE> all;
      for (const auto& b : buffers_) {
        BYTE* p = nullptr;
        DWORD n = 0;
        b->Lock(&p, nullptr, &n);
        all.insert(all.end(), p, p + n);
        b->Unlock();
      }
      ComPtr<IMFMediaBuffer> joined;
      if (HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(all.size()), joined.put()); win::FAILED(hr)) return hr;
      BYTE* p = nullptr;
      joined->Lock(&p, nullptr, nullptr);
      // When every piece is empty the pointers may be null, which memcpy does not allow even for
      // zero bytes.
      if (!all.empty()) std::memcpy(p, all.data(), all.size());
      joined->SetCurrentLength(static_cast<DWORD>(all.size()));
      joined->Unlock();
      // The pieces are dropped only once the joined buffer is filled, so a failed allocation above
      // leaves the sample as it was.
      buffers_.clear();
      buffers_.push_back(joined);
    }
    *out = ComPtr<IMFMediaBuffer>(buffers_.front()).detach();
    return win::S_OK;
  }

 private:
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

std::atomic<bool> gInstalled{true};

// The initialisers follow the member order of MfplatLibrary.
const MfplatLibrary kLibrary{&MFCreateSample, &MFCreateMemoryBuffer};

}  // namespace

HRESULT MFCreateSample(IMFSample** sample) {
  if (!sample) return win::E_POINTER;
  *sample = com::makeObject<IMFSample, Sample>().detach();
  return win::S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  if (!buffer) return win::E_POINTER;
  *buffer = nullptr;
  // The byte vector throws when it cannot allocate; callers expect an HRESULT, and the out pointer
  // is already null by then.
  try {
    *buffer = com::makeObject<IMFMediaBuffer, MemoryBuffer>(maxLength).detach();
  } catch (const std::bad_alloc&) {
    return win::E_OUTOFMEMORY;
  }
  return win::S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  if (!type) return win::E_POINTER;
  *type = com::makeObject<IMFMediaType, MediaType>().detach();
  return win::S_OK;
}

// The table is static, so a pointer fetched earlier still works after the switch goes off; only
// later calls get null.
const MfplatLibrary* loadMfplat() { return gInstalled.load(std::memory_order_acquire) ? &kLibrary : nullptr; }

void setMfplatInstalled(bool installed) { gInstalled.store(installed, std::memory_order_release); }

}  // namespace ks::mf
