// The codec host's control: an empty control whose one method does
// nothing; the library it lives in matters for what its loading records
// (QuilletLibrary.cpp). Reference counted; it locks its library's module for
// its life; called on the thread that made it.
#pragma once

#include "platform/com/ClassFactory.h"
#include "platform/com/DispatchTable.h"

namespace ks {

inline constexpr com::GUID kQuilletAppId = com::guid("4E92C0B5-A617-4D3F-B0E8-6C15F93A2D70");
inline constexpr com::CLSID kQuilletClsid = com::guid("B59D2E07-8A4C-4F61-97D0-3E6A1C8F5B24");
inline constexpr const char* kQuilletProgId = "Brenmor.Quillet.1";
inline constexpr const char* kQuilletVersionIndependentProgId = "Brenmor.Quillet";
inline constexpr const char* kQuilletDescription = "CQuillet Object";

class IQuillet : public com::IDispatch {
 public:
  static constexpr com::IID kIid = com::guid("C2E86A10-5F3B-47D9-A4E2-91B7D3F05C68");
  using Parent = com::IDispatch;
  virtual com::HRESULT DoCommand(com::BSTR Lang) = 0;

 protected:
  ~IQuillet() = default;
};

inline constexpr com::DispMethod kQuilletMethods[] = {com::dispMethod<&IQuillet::DoCommand>(5, u"DoCommand")};
inline constexpr com::DispatchTable kQuilletTable{kQuilletMethods};

class CQuillet final : public com::ComObject<com::DispatchImpl<IQuillet, kQuilletTable>> {
 public:
  explicit CQuillet(com::ModuleLock& module);

  com::HRESULT DoCommand(com::BSTR Lang) override;

 protected:
  ~CQuillet() override;

 private:
  com::ModuleLock::Hold hold_;
};

}  // namespace ks
