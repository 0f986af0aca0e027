// A page in another process, as a control sees it: each call of its
// function starts, is noted with what `describe` says of its event object
// at that moment, and is answered when the test says, in any order and as
// often as it says. A call may also fail after the page took it, as when
// the page goes mid-call. Used on the test's thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/DispatchLater.h"

namespace ks::test {

class HeldPage final : public com::ComObject<com::IDispatch, com::IDispatchLater> {
 public:
  struct Call {
    std::string text;
    com::ComPtr<com::IDispatch> object;
    com::InvokeLaterDone done;
  };

  explicit HeldPage(std::function<std::string(com::IDispatch*)> describe) : describe_(std::move(describe)) {}

  com::HRESULT GetTypeInfoCount(com::UINT* count) override {
    *count = 0;
    return com::S_OK;
  }
  com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override { return com::DISP_E_BADINDEX; }
  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) override {
    return com::E_UNEXPECTED;
  }
  com::HRESULT Invoke(com::DISPID, com::REFIID, com::LCID, com::WORD, com::DISPPARAMS*, com::VARIANT*,
                      com::EXCEPINFO*, com::UINT*) override {
    return com::E_UNEXPECTED;
  }
  com::HRESULT GetIDOfNameLater(std::u16string, com::IdLaterDone done) override {
    done(com::S_OK, 1);
    return com::S_OK;
  }
  com::HRESULT InvokeLater(com::DISPID, com::WORD, std::vector<com::Variant> args, bool,
                           com::InvokeLaterDone done) override {
    com::IDispatch* object = args.size() == 1 && args[0].vt == com::VT_DISPATCH ? args[0].pdispVal : nullptr;
    calls.push_back({describe_(object), com::ComPtr<com::IDispatch>(object), std::move(done)});
    if (std::exchange(breakAfterTaking, false)) throw std::runtime_error("the page went away mid-call");
    return com::S_OK;
  }

  // Answers call `index` (again, if it was answered before).
  void answer(std::size_t index) {
    com::DispatchAnswer a;
    calls.at(index).done(a);
  }
  // Answers the oldest call not answered yet.
  void answerNext() { answer(answered++); }

  std::vector<Call> calls;
  std::size_t answered = 0;
  // The next call fails once the page has taken it.
  bool breakAfterTaking = false;

 private:
  std::function<std::string(com::IDispatch*)> describe_;
};

}  // namespace ks::test
