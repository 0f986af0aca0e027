/*
 * Holds filters in a graph, connects their pins and moves samples between them. Connecting starts
 * at the output pin, which settles a type with the input pin, fetches its IMemInputPin and then
 * sizes an allocator of one sample. After that a buffer goes round from GetDeliveryBuffer through
 * Deliver to the input pin's Receive, and has to be released before the next one is granted. Pin
 * connections and filter states change under the owning filter's recursive lock.
 */
#include "platform/ds/DirectShow.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ks::ds {
namespace {

class MediaSample final : public com::ComObject<IMediaSample> {
 public:
  explicit MediaSample(long size) : bytes_(static_cast<std::size_t>(size)) {}
  HRESULT GetPointer(std::uint8_t** data) override {
    if (!data) return win::E_POINTER;
    *data = bytes_.data();
    return win::S_OK;
  }
  long GetSize() override { return static_cast<long>(bytes_.size()); }
  long GetActualDataLength() override { return length_; }
  HRESULT SetActualDataLength(long length) override {
    if (length < 0 || static_cast<std::size_t>(length) > bytes_.size()) return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return win::S_OK;
  }
  HRESULT SetSyncPoint(bool sync) override {
    sync_ = sync;
    return win::S_OK;
  }
  HRESULT IsSyncPoint() override { return sync_ ? win::S_OK : win::S_FALSE; }
  // Both pointers may be null: a missing start counts as 0 and a missing stop as the start, so a
  // start of 400000 alone gives 400000 for both. There is no "time not set" state; GetTime then
  // reports 0 and 0.
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    start_ = start ? *start : 0;
    stop_ = stop ? *stop : start_;
    return win::S_OK;
  }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return win::E_POINTER;
    *start = start_;
    *stop = stop_;
    return win::S_OK;
  }

 private:
  // Never resized after construction, so a pointer from GetPointer holds for the sample's whole
  // life.
  std::vector<std::uint8_t> bytes_;
  long length_ = 0;
  bool sync_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
};

class FilterGraph final : public com::ComObject<IGraphBuilder, IMediaControl> {
 public:
  ~FilterGraph() override {
    // Filters keep only a plain pointer to the graph, and one that outlives it would be left with
    // a dangling pointer.
    for (auto& f : filters_) f.filter->JoinFilterGraph(nullptr, std::wstring());
  }
  HRESULT AddFilter(IBaseFilter* filter, const std::wstring& name) override {
    if (!filter) return win::E_POINTER;
    for (const auto& f : filters_)
      if (f.filter.get() == filter) return win::E_INVALIDARG;
    // The order of adding matters: Run walks this list backwards, so a filter has to be added
    // before the ones it feeds for the downstream ones to start first.
    filters_.push_back({ComPtr<IBaseFilter>(filter), name});
    return filter->JoinFilterGraph(this, name);
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.get() == filter; });
    if (it == filters_.end()) return win::E_FAIL;
    // The list may hold the last reference, so this one keeps the filter alive for the call after
    // the erase.
    ComPtr<IBaseFilter> keep = it->filter;
    filters_.erase(it);
    return keep->JoinFilterGraph(nullptr, std::wstring());
  }
  HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override {
    if (!filters) return win::E_POINTER;
    filters->clear();
    for (const auto& f : filters_) filters->push_back(f.filter);
    return win::S_OK;
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const MediaType* type) override {
    if (!out || !in) return win::E_POINTER;
    return out->Connect(in, type);
  }
  HRESULT Run() override {
    // Downstream filters first, so that nothing is delivered to a stopped one.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
      if (HRESULT hr = it->filter->Run(0); win::FAILED(hr)) return hr;
    return win::S_OK;
  }
  HRESULT StopWhenReady() override {
    for (auto& f : filters_) f.filter->Stop();
    return win::S_OK;
  }

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::wstring name;
  };
  std::vector<Entry> filters_;
};

}  // namespace

// The result points into `format` and is valid only until that vector changes or the MediaType
// goes away. The header lies 48 bytes into a VideoInfo block and 72 bytes into a VideoInfo2 block;
// longer blocks are accepted.
const BITMAPINFOHEADER* MediaType::bitmapHeader() const {
  if (formattype == FORMAT_VideoInfo && format.size() >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const BITMAPINFOHEADER*>(format.data() + offsetof(VIDEOINFOHEADER, bmiHeader));
  if (formattype == FORMAT_VideoInfo2 && format.size() >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const BITMAPINFOHEADER*>(format.data() + offsetof(VIDEOINFOHEADER2, bmiHeader));
  return nullptr;
}

MediaType MediaType::video(const GUID& subtype, std::int32_t width, std::int32_t height) {
  MediaType t;
  t.majortype = MEDIATYPE_Video;
  t.subtype = subtype;
  t.formattype = FORMAT_VideoInfo;
  VIDEOINFOHEADER vih;
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  // For a FOURCC subtype such as H264, Data1 is the FOURCC itself, which is what this field
  // carries.
  vih.bmiHeader.biCompression = subtype.Data1;
  t.format.resize(sizeof vih);
  std::memcpy(t.format.data(), &vih, sizeof vih);
  return t;
}

ComPtr<IMediaSample> newMediaSample(long size) { return com::makeObject<IMediaSample, MediaSample>(size); }

void registerFilterGraph() {
  com::registerClass(CLSID_FilterGraph, [](REFIID iid, void** out) {
    // `g` holds the graph only during the query; the caller's reference comes from QueryInterface,
    // and if that fails the graph is destroyed on return.
    ComPtr<IGraphBuilder> g = com::makeObject<IGraphBuilder, FilterGraph>();
    return g->QueryInterface(iid, out);
  });
}

HRESULT MemAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual) {
  if (!actual) return win::E_POINTER;
  if (request.cBuffers < 1 || request.cbBuffer < 1) return win::E_INVALIDARG;
  sample_ = newMediaSample(request.cbBuffer);
  *actual = request;
  // One sample exists whatever was asked for: a request for 4 buffers reports 1 here.
  actual->cBuffers = 1;
  return win::S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample) {
  if (!sample) return win::E_POINTER;
  *sample = nullptr;
  if (!sample_) return VFW_E_NOT_CONNECTED;
  // The allocator's own reference plus the one about to be handed out.
  if (sample_->AddRef() > 2) {
    // The sample is still out: the count went from 2 to 3, so the extra reference is given back.
    // The call never waits, despite the error's name.
    sample_->Release();
    return VFW_E_TIMEOUT;
  }
  // The sample is reused, so the length and sync flag of its last use must not show through.
  sample_->SetActualDataLength(0);
  sample_->SetSyncPoint(false);
  *sample = sample_.get();
  return win::S_OK;
}

HRESULT OutputPin::Connect(IPin* receive, const MediaType* type) {
  std::lock_guard lock(lock_);
  if (!receive) return win::E_POINTER;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (type) return tryConnect(receive, *type);
  for (int position = 0;; ++position) {
    MediaType offered;
    // Compared with S_OK because VFW_S_NO_MORE_ITEMS is a success code; a SUCCEEDED test would
    // never end the loop.
    if (GetMediaType(position, &offered) != win::S_OK) break;
    if (tryConnect(receive, offered) == win::S_OK) return win::S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT OutputPin::tryConnect(IPin* receive, const MediaType& type) {
  if (CheckMediaType(type) != win::S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // A success code other than S_OK is a refusal too, and becomes E_FAIL so that callers don't take
  // it for a connection.
  if (HRESULT hr = receive->ReceiveConnection(this, type); hr != win::S_OK) return win::FAILED(hr) ? hr : win::E_FAIL;
  ComPtr<IMemInputPin> mem;
  HRESULT hr = ComPtr<IPin>(receive).as(mem);
  if (win::SUCCEEDED(hr)) {
    // The peer and then the type are set before DecideBufferSize, so an override can size the
    // buffer from connectionType().
    peer_ = ComPtr<IPin>(receive);
    memInput_ = mem;
    hr = SetMediaType(type);
    ALLOCATOR_PROPERTIES request;
    if (win::SUCCEEDED(hr)) hr = DecideBufferSize(&allocator_, &request);
  }
  // Both ends are undone, or the input pin would answer the next offered type with
  // VFW_E_ALREADY_CONNECTED.
  if (win::FAILED(hr)) {
    receive->Disconnect();
    peer_.reset();
    memInput_.reset();
  }
  return hr;
}

// Clears this end only; the input pin keeps its reference to this pin until its own Disconnect is
// called. The base method takes the same lock again, which works because the mutex is recursive.
HRESULT OutputPin::Disconnect() {
  std::lock_guard lock(lock_);
  memInput_.reset();
  return Pin::Disconnect();
}

// Raw video usually needs an override: a 640x480 YUY2 frame takes 640 * 480 * 2 = 614400 bytes,
// far beyond 65536.
HRESULT OutputPin::DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = 1;
  request->cbBuffer = 65536;
  ALLOCATOR_PROPERTIES actual;
  return allocator->SetProperties(*request, &actual);
}

HRESULT OutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  return allocator_.GetBuffer(sample);
}

// The caller's reference is not released here; until the caller drops it, GetDeliveryBuffer
// returns VFW_E_TIMEOUT.
HRESULT OutputPin::Deliver(IMediaSample* sample) {
  if (!memInput_) return VFW_E_NOT_CONNECTED;
  return memInput_->Receive(sample);
}

HRESULT BaseFilter::EnumPins(std::vector<ComPtr<IPin>>* pins) {
  if (!pins) return win::E_POINTER;
  pins->clear();
  // Held across the count and the fetches, so GetPinCount and GetPin overrides run with the filter
  // lock already taken.
  std::lock_guard lock(lock_);
  for (int i = 0, n = GetPinCount(); i < n; ++i) pins->emplace_back(GetPin(i));
  return win::S_OK;
}

HRESULT BaseFilter::Stop() {
  std::lock_guard lock(lock_);
  state_ = State::kStopped;
  return win::S_OK;
}

HRESULT BaseFilter::Pause() {
  std::lock_guard lock(lock_);
  state_ = State::kPaused;
  return win::S_OK;
}

// Only records the state, accepts it from any earlier state and ignores the start time; a filter
// with work to start or stop overrides these methods.
HRESULT BaseFilter::Run(REFERENCE_TIME) {
  std::lock_guard lock(lock_);
  state_ = State::kRunning;
  return win::S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const std::wstring& name) {
  std::lock_guard lock(lock_);
  // Stored without a reference, since the graph already holds the filter and a counted pointer
  // back would keep both alive forever. A null graph means the filter has left.
  graph_ = graph;
  name_ = name;
  return win::S_OK;
}

}  // namespace ks::ds
