// A small media-transform layer of our own: attribute stores, media types,
// memory buffers and samples, and the transform interface that decoder
// components implement and register by class id in the object model
// (platform/com). Decoders find the two sample factories through
// `loadMfplat()`, which an installation without the media platform answers
// with nothing. Objects are used by one thread at a time; the class table
// and the installation switch may be used from any thread.
#pragma once

#include <cstdint>

#include "platform/com/Com.h"

namespace ks::mf {

using com::ComPtr;
using com::GUID;
using com::REFIID;
using win::DWORD;
using win::HRESULT;
using BYTE = std::uint8_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = static_cast<HRESULT>(0xC00D6D72u);
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = static_cast<HRESULT>(0xC00D6D61u);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = static_cast<HRESULT>(0xC00D6D60u);
constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36E7u);

// Attribute keys.
constexpr GUID MF_MT_MAJOR_TYPE = com::guid("6f1b1c2e-3a51-4b6c-9d0e-1a2b3c4d5e01");
constexpr GUID MF_MT_SUBTYPE = com::guid("6f1b1c2e-3a51-4b6c-9d0e-1a2b3c4d5e02");
// Width in the high 32 bits, height in the low 32 bits.
constexpr GUID MF_MT_FRAME_SIZE = com::guid("6f1b1c2e-3a51-4b6c-9d0e-1a2b3c4d5e03");
constexpr GUID MFSampleExtension_CleanPoint = com::guid("6f1b1c2e-3a51-4b6c-9d0e-1a2b3c4d5e04");

constexpr GUID MFMediaType_Video = com::guid("73646976-0000-0010-8000-00aa00389b71");

// Video subtypes are named by their four-character code.
constexpr GUID videoSubtype(char a, char b, char c, char d) { return com::fourccGuid(a, b, c, d); }
constexpr GUID MFVideoFormat_H264 = videoSubtype('H', '2', '6', '4');
constexpr GUID MFVideoFormat_MP4V = videoSubtype('M', 'P', '4', 'V');
constexpr GUID MFVideoFormat_M4S2 = videoSubtype('M', '4', 'S', '2');
constexpr GUID MFVideoFormat_MJPG = videoSubtype('M', 'J', 'P', 'G');
constexpr GUID MFVideoFormat_YV12 = videoSubtype('Y', 'V', '1', '2');
constexpr GUID MFVideoFormat_YUY2 = videoSubtype('Y', 'U', 'Y', '2');
constexpr GUID MFVideoFormat_NV12 = videoSubtype('N', 'V', '1', '2');

constexpr UINT64 packSize(UINT32 width, UINT32 height) { return UINT64{width} << 32 | height; }

class IMFAttributes : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("2cd2d921-c447-44a7-a13c-4adabfc247e3");
  // MF_E_ATTRIBUTENOTFOUND when absent, MF_E_INVALIDTYPE when of another type.
  virtual HRESULT GetUINT32(const GUID& key, UINT32* value) = 0;
  virtual HRESULT SetUINT32(const GUID& key, UINT32 value) = 0;
  virtual HRESULT GetUINT64(const GUID& key, UINT64* value) = 0;
  virtual HRESULT SetUINT64(const GUID& key, UINT64 value) = 0;
  virtual HRESULT GetGUID(const GUID& key, GUID* value) = 0;
  virtual HRESULT SetGUID(const GUID& key, const GUID& value) = 0;

 protected:
  ~IMFAttributes() = default;
};

class IMFMediaType : public IMFAttributes {
 public:
  using Parent = IMFAttributes;
  static constexpr com::IID kIid = com::guid("44ae0fa8-ea31-4109-8d2e-4cae4997c555");
  virtual HRESULT GetMajorType(GUID* major) = 0;

 protected:
  ~IMFMediaType() = default;
};

class IMFMediaBuffer : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("045fa593-8799-42b8-bc8d-8968c6453507");
  virtual HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  // E_INVALIDARG beyond the buffer's size.
  virtual HRESULT SetCurrentLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

class IMFSample : public IMFAttributes {
 public:
  using Parent = IMFAttributes;
  static constexpr com::IID kIid = com::guid("c40a00f2-b93a-4d80-ae8c-5a1c634f58e4");
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  // The one buffer, or a new buffer holding all of them back to back.
  virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;

 protected:
  ~IMFSample() = default;
};

struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags = 0;
  DWORD cbSize = 0;
  DWORD cbAlignment = 0;
};

struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID = 0;
  IMFSample* pSample = nullptr;
  DWORD dwStatus = 0;
  void* pEvents = nullptr;
};

enum MFT_MESSAGE_TYPE : DWORD {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
};

// A decoder with one input and one output stream (stream id 0).
class IMFTransform : public com::IUnknown {
 public:
  static constexpr com::IID kIid = com::guid("bf94c121-5b05-4e6f-8000-ba598961414d");
  // MF_E_NO_MORE_TYPES past the last type.
  virtual HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  // MF_E_TRANSFORM_TYPE_NOT_SET while the transform cannot offer any yet.
  virtual HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t param) = 0;
  // MF_E_NOTACCEPTING while output is waiting to be taken.
  virtual HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) = 0;
  // MF_E_TRANSFORM_NEED_MORE_INPUT when nothing waits,
  // MF_E_TRANSFORM_STREAM_CHANGE when the output type must be chosen again.
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) = 0;

 protected:
  ~IMFTransform() = default;
};

HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT MFCreateMediaType(IMFMediaType** type);

// The media platform's entry points as a program finds them when it loads
// the platform at run time.
struct MfplatLibrary {
  HRESULT (*MFCreateSample)(IMFSample**);
  HRESULT (*MFCreateMemoryBuffer)(DWORD, IMFMediaBuffer**);
};

// Null while the platform counts as not installed.
const MfplatLibrary* loadMfplat();
// Installed by default; tests take it away.
void setMfplatInstalled(bool installed);

}  // namespace ks::mf
