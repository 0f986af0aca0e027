// A small filter-graph kit of our own on the object model of platform/com:
// media types with video format blocks, media samples, pins that agree on
// a type and connect, filters, and the graph that holds filters, connects
// their pins and runs them. Delivery is synchronous: a sample passed to an
// input pin is processed before Receive returns. The base pin and filter
// classes carry the common behaviour; components override their type
// checks and Receive. A graph and its filters are used by one thread at a
// time, apart from what a filter does on a thread of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Com.h"

namespace ks::ds {

using com::ComPtr;
using com::GUID;
using com::REFIID;
using win::DWORD;
using win::HRESULT;
using REFERENCE_TIME = std::int64_t;  // 100-ns units

constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103u);

constexpr GUID MEDIATYPE_Video = com::guid("73646976-0000-0010-8000-00AA00389B71");
constexpr GUID MEDIASUBTYPE_H264 = com::fourccGuid('H', '2', '6', '4');
constexpr GUID MEDIASUBTYPE_YV12 = com::fourccGuid('Y', 'V', '1', '2');
constexpr GUID MEDIASUBTYPE_YUY2 = com::fourccGuid('Y', 'U', 'Y', '2');
constexpr GUID FORMAT_VideoInfo = com::guid("05589F80-C356-11CE-BF01-00AA0055595A");
constexpr GUID FORMAT_VideoInfo2 = com::guid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
constexpr GUID CLSID_FilterGraph = com::guid("E436EBB3-524F-11CE-9F53-0020AF0BA770");

#pragma pack(push, 1)
struct RECT {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct BITMAPINFOHEADER {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
struct VIDEOINFOHEADER {
  RECT rcSource, rcTarget;
  std::uint32_t dwBitRate = 0;
  std::uint32_t dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  BITMAPINFOHEADER bmiHeader;
};
struct VIDEOINFOHEADER2 {
  RECT rcSource, rcTarget;
  std::uint32_t dwBitRate = 0;
  std::uint32_t dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  std::uint32_t dwInterlaceFlags = 0, dwCopyProtectFlags = 0, dwPictAspectRatioX = 0, dwPictAspectRatioY = 0,
                dwControlFlags = 0, dwReserved2 = 0;
  BITMAPINFOHEADER bmiHeader;
};
#pragma pack(pop)
static_assert(sizeof(VIDEOINFOHEADER) == 88 && sizeof(BITMAPINFOHEADER) == 40);

struct MediaType {
  GUID majortype;
  GUID subtype;
  GUID formattype;
  std::vector<std::uint8_t> format;

  // The bitmap header of a VideoInfo or VideoInfo2 block; null for any
  // other format or a block too short for it.
  const BITMAPINFOHEADER* bitmapHeader() const;
  // A video type with a VideoInfo block of that size.
  static MediaType video(const GUID& subtype, std::int32_t width, std::int32_t height);
};

class IMediaSample : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a01");
  virtual HRESULT GetPointer(std::uint8_t** data) = 0;
  virtual long GetSize() = 0;
  virtual long GetActualDataLength() = 0;
  // VFW_E_BUFFER_OVERFLOW beyond the buffer's size.
  virtual HRESULT SetActualDataLength(long length) = 0;
  virtual HRESULT SetSyncPoint(bool sync) = 0;
  virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;

 protected:
  ~IMediaSample() = default;
};

// A sample of its own memory.
ComPtr<IMediaSample> newMediaSample(long size);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

class IPin : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a02");
  // Output pins: agree a type with `receive` (only `type` when given).
  virtual HRESULT Connect(IPin* receive, const MediaType* type) = 0;
  // Input pins: VFW_E_ALREADY_CONNECTED while connected.
  virtual HRESULT ReceiveConnection(IPin* connector, const MediaType& type) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(MediaType* type) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;

 protected:
  ~IPin() = default;
};

class IMemInputPin : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a03");
  virtual HRESULT Receive(IMediaSample* sample) = 0;

 protected:
  ~IMemInputPin() = default;
};

class IFilterGraph;

class IBaseFilter : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a04");
  virtual HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const std::wstring& name) = 0;

 protected:
  ~IBaseFilter() = default;
};

class IFilterGraph : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a05");
  virtual HRESULT AddFilter(IBaseFilter* filter, const std::wstring& name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const MediaType* type) = 0;

 protected:
  ~IFilterGraph() = default;
};

class IGraphBuilder : public IFilterGraph {
 public:
  using Parent = IFilterGraph;
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a06");

 protected:
  ~IGraphBuilder() = default;
};

class IMediaControl : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("4a1c1f2e-8b0d-4c4e-9a61-7b2d3e4f5a07");
  virtual HRESULT Run() = 0;
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

// Puts the filter graph in the class table.
void registerFilterGraph();

struct ALLOCATOR_PROPERTIES {
  long cBuffers = 0;
  long cbBuffer = 0;
  long cbAlign = 1;
  long cbPrefix = 0;
};

// The buffers an output pin hands out: one sample, reused once it is back.
class MemAllocator {
 public:
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual);
  // VFW_E_TIMEOUT while the sample is still held downstream.
  HRESULT GetBuffer(IMediaSample** sample);

 private:
  ComPtr<IMediaSample> sample_;
};

// What every pin of the kit shares; `Extra` are further interfaces
// (IMemInputPin for input pins). The pin belongs to `filter`, whose lock
// it takes for connection changes.
template <typename... Extra>
class Pin : public com::ComObject<IPin, Extra...> {
 public:
  Pin(IBaseFilter* filter, std::recursive_mutex& lock, PIN_DIRECTION direction)
      : filter_(filter), lock_(lock), direction_(direction) {}

  // S_OK when the pin takes the type.
  virtual HRESULT CheckMediaType(const MediaType& type) = 0;
  // The type offered at a position; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int, MediaType*) { return VFW_S_NO_MORE_ITEMS; }
  virtual HRESULT SetMediaType(const MediaType& type) {
    type_ = type;
    return win::S_OK;
  }

  HRESULT Connect(IPin*, const MediaType*) override { return com::E_UNEXPECTED; }
  HRESULT ReceiveConnection(IPin* connector, const MediaType& type) override {
    std::lock_guard lock(lock_);
    if (!connector) return win::E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (CheckMediaType(type) != win::S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = ComPtr<IPin>(connector);
    return SetMediaType(type);
  }
  HRESULT Disconnect() override {
    std::lock_guard lock(lock_);
    if (!peer_) return win::S_FALSE;
    peer_.reset();
    return win::S_OK;
  }
  HRESULT ConnectedTo(IPin** pin) override {
    if (!pin) return win::E_POINTER;
    *pin = ComPtr<IPin>(peer_).detach();
    return *pin ? win::S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(MediaType* type) override {
    if (!type) return win::E_POINTER;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    *type = type_;
    return win::S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return win::E_POINTER;
    *direction = direction_;
    return win::S_OK;
  }
  bool isConnected() const { return static_cast<bool>(peer_); }
  const MediaType& connectionType() const { return type_; }
  IBaseFilter* filter() const { return filter_; }

 protected:
  IBaseFilter* filter_;
  std::recursive_mutex& lock_;
  PIN_DIRECTION direction_;
  ComPtr<IPin> peer_;
  MediaType type_;
};

// An output pin: offers its types in order until the input pin takes one,
// then sizes its buffer and delivers to the input pin's IMemInputPin.
class OutputPin : public Pin<> {
 public:
  using Pin::Pin;
  HRESULT Connect(IPin* receive, const MediaType* type) override;
  HRESULT Disconnect() override;
  // The buffer the next sample is written into.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  // The connected pin's Receive; VFW_E_NOT_CONNECTED without one.
  HRESULT Deliver(IMediaSample* sample);
  IMemInputPin* memInputPin() const { return memInput_.get(); }

 protected:
  // Asks the allocator for buffers; one of 64 KiB by default.
  virtual HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* request);

 private:
  HRESULT tryConnect(IPin* receive, const MediaType& type);
  MemAllocator allocator_;
  ComPtr<IMemInputPin> memInput_;
};

// An input pin: Receive is the component's.
class InputPin : public Pin<IMemInputPin> {
 public:
  using Pin::Pin;
};

// A filter whose pins are created by the component; state changes take
// the filter lock.
class BaseFilter : public com::ComObject<IBaseFilter> {
 public:
  enum class State { kStopped, kPaused, kRunning };

  HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const std::wstring& name) override;

  virtual int GetPinCount() = 0;
  // Null beyond the last pin.
  virtual IPin* GetPin(int index) = 0;
  State state() const { return state_; }
  std::recursive_mutex& filterLock() { return lock_; }

 protected:
  std::recursive_mutex lock_;
  State state_ = State::kStopped;
  IFilterGraph* graph_ = nullptr;  // the graph holds the filter, not the reverse
  std::wstring name_;
};

}  // namespace ks::ds
