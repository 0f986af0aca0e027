// What the apartment and thread-viewer tests share: a frame decoder for the
// codec "ApTestCodec" that records which viewer decoded which sample on
// which thread, can hold a sample at a gate, fail, or send feedback, and
// writes flat grey pictures of the size its header's Segment names
// ("WxH") and hands control samples' markers to its site; a conversation site with nothing but conversations and
// apartments; and helpers that send the apartment protocol's records.
// Every wait has a limit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/VariantAttribute.h"
#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/schema/LiveView.gen.h"
#include "rerevuver/conversations/Nm_ConvSite.h"

namespace ks::aptest {

// Sample times with a meaning to the test decoder.
inline constexpr std::int64_t kGateTime = -1;      // waits until the gate opens
inline constexpr std::int64_t kThrowTime = -2;     // fails the decode
inline constexpr std::int64_t kFeedbackTime = -3;  // sends feedback, then waits at the gate

struct Decoded {
  std::string viewer;
  std::int64_t time = 0;
  std::uint32_t thread = 0;
};

// Makes the codec known; resets the record and closes the gate.
void resetCodec();
std::vector<Decoded> decoded();
// The times a viewer decoded, in order.
std::vector<std::int64_t> timesOf(const std::string& viewer);
// "size <viewer> <w> <h>" and "gone <viewer>" lines, in order.
std::vector<std::string> codecLines();
// Waits until `count` samples were decoded in all (or a line appeared).
bool waitDecoded(std::size_t count, int ms = 10000);
bool waitLine(const std::string& line, int ms = 10000);
// True once a decode is held at the gate.
bool waitAtGate(int ms = 10000);
void openGate();

// Records for a viewer of the apartment protocol.
void initViewer(NMApartmentProtocol& to, const std::string& name, std::uint32_t hwnd = 0);
void sendHeader(NMApartmentProtocol& to, const std::string& viewer, const std::string& size = "");
void sendSample(NMApartmentProtocol& to, const std::string& viewer, std::int64_t time, std::int32_t f = 1);
void sendMessage(NMApartmentProtocol& to, const std::string& viewer, const std::string& code,
                 const std::string& value = "");

// A conversation that keeps the Ids of the feedback it is sent.
class FeedbackConv final : public Nm_Conv {
 public:
  void sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override;
  std::vector<std::string> received;
};

class FakeSite final : public Nm_ConvSite {
 public:
  ~FakeSite() override { registry.clear(); }
  Nm_Conv& findConv(const std::string& name) override;
  Nm_Conv* findConvOrNull(const std::string& name) override;
  RerEvuverDriver& driverEndpoint(const std::string& name) override;
  Nm_ExtStream& extStream(const std::string& name) override;
  QcfLoader& context() override;
  Nm_DeviceGroup& deviceGroup() override;
  Nm_Apartment& getApartment(const std::string& name) override;

  std::map<std::string, Nm_Conv*> convs;
  VariantAttributeMap registry;
  // Null: deviceGroup raises "0".
  Nm_DeviceGroup* group = nullptr;
};

}  // namespace ks::aptest
