// A dynamic IDispatch: the event object the control hands to the page. Its
// properties are created by name on first use (a page that reads or writes
// a new name creates it; the control sets them by name), hold VARIANTs and
// keep their DISPIDs in the order they were made; the fixed member "Dump"
// (DISPID 1) returns every property as one text. What a page gives it is
// bounded as a page's arguments to the control are: the properties it
// makes (PageProperties), each name (PageNameChars), and each text it puts
// and all of its names and texts together (PageTextChars), so an object a
// page keeps costs a few kilobytes at most whatever the page puts in it.
// Reference counted (the creator adds the first reference); used on the
// control's thread, where remote pages' calls arrive too.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"
#include "platform/com/HeldBytes.h"
#include "platform/com/Variant.h"

namespace ks {

class Dsl_DispatchImpl : public com::ComObject<com::IDispatch, com::IHeldBytes> {
 public:
  // One Invoke in progress.
  struct CallContext {
    com::WORD flags = 0;
    com::DISPPARAMS* params = nullptr;
    com::VARIANT* result = nullptr;
    com::EXCEPINFO* excepInfo = nullptr;
    com::UINT* argErr = nullptr;
    com::HRESULT hr = com::S_OK;
  };

  // A member: its names, its DISPID (-1 until added) and its behaviour.
  class Dsl_DispIdRec {
   public:
    virtual ~Dsl_DispIdRec() = default;
    virtual void clearValue() {}
    // When the member is added.
    virtual void prepare() {}
    virtual void handle(CallContext& context) = 0;

    std::string name;
    std::u16string wideName;
    com::DISPID dispid = -1;
    Dsl_DispatchImpl* owner = nullptr;
  };
  class Dsl_Dump;
  class Dsl_TheProperty;

  Dsl_DispatchImpl();

  // Removes every property; only "Dump" stays, so a property made again
  // gets DISPID 2 again.
  void reset();
  // Copies `value` into the property of that name, creating it; false
  // (with a WARN line) for the name of another member.
  bool setProperty(const std::string& name, const com::VARIANT& value);
  bool setStringProperty(const std::string& name, const std::string& text);
  // The property of that name refers to `value`, which objects share (a
  // query's cookie, once for all its events) until a page puts its own.
  bool setSharedProperty(const std::string& name, std::shared_ptr<const com::Variant> value);
  // The new member's DISPID (member count + 1).
  com::DISPID addMember(std::unique_ptr<Dsl_DispIdRec> member);
  // A method call on a property: logs it and succeeds with nothing.
  virtual void invokeMethod(CallContext& context);

  // Properties in name order (bytes of the UTF-8 names).
  std::vector<std::pair<std::string, const com::VARIANT*>> properties() const;
  // The memory it holds: its members with their names, and its own texts
  // (a value it shares with other objects, a query's cookie, counts with
  // what shares it out).
  std::size_t heldBytes() const override;

  com::HRESULT GetTypeInfoCount(com::UINT* count) override;
  com::HRESULT GetTypeInfo(com::UINT index, com::LCID lcid, com::ITypeInfo** info) override;
  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID lcid,
                             com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* excepInfo, com::UINT* argErr) override;

 protected:
  ~Dsl_DispatchImpl() override;

 private:
  Dsl_TheProperty* newProperty(const std::string& name, const std::u16string& wideName);
  // The property of that name, made when there is none; null (with a WARN
  // line) for the name of another member.
  Dsl_TheProperty* propertyToSet(const std::string& name);
  Dsl_DispIdRec* memberByWideName(std::u16string_view name) const;

  std::vector<std::unique_ptr<Dsl_DispIdRec>> members_;
  std::map<std::string, Dsl_TheProperty*> properties_;
  // Whether the page may give `more` characters in place of `replaced`;
  // when not, `hr` is the refusal, which the error information and a WARN
  // say.
  bool roomForPageChars(std::size_t more, std::size_t replaced, com::HRESULT* hr);

  // What its page gave it: the properties it made by names of its own, and
  // the characters of their names and of the texts it put that it still
  // holds.
  std::size_t pageAdded_ = 0;
  std::size_t pageChars_ = 0;
};

// A new event object with one reference for the caller.
com::ComPtr<Dsl_DispatchImpl> newDslDispatch();

}  // namespace ks
