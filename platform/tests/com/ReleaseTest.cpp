// Releases in turn: an object graph as deep as a peer makes it (objects in
// one another's properties, references, sinks, held arguments) goes on the
// small stack of a server's thread, and all of it before the release that
// let go of its head returns.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/Variant.h"
#include "testsupport/SmallStack.h"

namespace ks::com {
namespace {

constexpr IID kLinkEvents = guid("6c2f8e14-93a7-4d5b-b0e1-7a4d29c35f86");
std::atomic<int> gLinks{0};

// One link of a chain, holding the next by one of the ways an object holds
// another.
enum class Holds { Property, Reference, Sink, Arguments };

class Link final : public ComObject<IDispatch, IConnectionPointContainer> {
 public:
  Link(Holds holds, ComPtr<IDispatch> next) {
    ++gLinks;
    if (!next) return;
    switch (holds) {
      case Holds::Property: property_ = Variant(next.get()); break;
      case Holds::Reference: reference_ = next; break;
      case Holds::Sink: {
        DWORD cookie = 0;
        EXPECT_EQ(events_.Advise(next.get(), &cookie), S_OK);
        break;
      }
      case Holds::Arguments: arguments_.emplace(std::vector<Variant>{Variant(next.get())}, false); break;
    }
  }
  ~Link() override { --gLinks; }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }

 private:
  Variant property_;
  ComPtr<IDispatch> reference_;
  std::optional<HeldArguments> arguments_;
  ConnectionPoint events_{kLinkEvents, this};
};

TEST(ReleaseInTurn, AChainOfObjectsEachHoldingTheNextGoesWholeOnAServersStack) {
  constexpr int kLinks = 100'000;
  const struct {
    const char* name;
    Holds holds;
  } cases[] = {{"in a property", Holds::Property},
               {"as a reference", Holds::Reference},
               {"as a sink", Holds::Sink},
               {"in held arguments", Holds::Arguments}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDispatch> head;
    for (int i = 0; i < kLinks; ++i) head = makeObject<IDispatch, Link>(c.holds, std::move(head));
    ASSERT_EQ(gLinks, kLinks);
    int left = -1;
    test::runOnSmallStack([&] {
      head.reset();
      left = gLinks;
    });
    EXPECT_EQ(left, 0) << "links outlived the release of the head";
  }
}

}  // namespace
}  // namespace ks::com
