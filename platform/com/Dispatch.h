// IDispatch: late-bound calls by member id (DISPID) with arguments as
// VARIANTs, last parameter first; names resolve to ids with GetIDsOfNames.
// Also the calling side's helpers: a member's id by name, a method call, a
// property read. Type information is not provided (GetTypeInfoCount
// answers 0). An object's thread rules are its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/Com.h"
#include "platform/com/Variant.h"

namespace ks::com {

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using WORD = std::uint16_t;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr IID IID_NULL{};

struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;  // last parameter first
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

struct EXCEPINFO {
  WORD wCode = 0;
  WORD wReserved = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  DWORD dwHelpContext = 0;
  void* pvReserved = nullptr;
  void* pfnDeferredFillIn = nullptr;
  HRESULT scode = S_OK;
};
// Frees the texts and zeroes the rest.
void clearExcepInfo(EXCEPINFO* e);

// Never provided by this layer; declared so that GetTypeInfo has its shape.
class ITypeInfo : public IUnknown {
 public:
  static constexpr IID kIid = guid("00020401-0000-0000-C000-000000000046");

 protected:
  ~ITypeInfo() = default;
};

class IDispatch : public IUnknown {
 public:
  static constexpr IID kIid = guid("00020400-0000-0000-C000-000000000046");
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// The id of one member name.
HRESULT dispatchIdOfName(IDispatch* object, std::u16string_view name, DISPID* id);
// Calls a member with `args` given first parameter first (they are reversed
// for the call). `result` and `excepInfo` may be null.
HRESULT dispatchCall(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> args, VARIANT* result,
                     EXCEPINFO* excepInfo = nullptr);
// A method call by name.
HRESULT dispatchCallByName(IDispatch* object, std::u16string_view name, std::span<VARIANT> args, VARIANT* result);
// A property read by name.
HRESULT dispatchGetProperty(IDispatch* object, std::u16string_view name, VARIANT* result);

}  // namespace ks::com
