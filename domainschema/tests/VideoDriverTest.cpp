/*
 * Checks the records exchanged between the engine and a video driver, and the two ways their calls
 * travel. The sender carries calls over an in-memory link and delivers them to the owner on the
 * far side when the link is pumped. The forwarder takes calls from any number of threads, stores
 * them under its creator's lock and announces each one; the owner then collects a batch with
 * takePending and replays it. DriverTrace receives in both cases and turns calls into strings, so
 * that order can be compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domainschema/StreamDriver.h"
#include "domainschema/VideoDriver.gen.h"
#include "domainschema/tests/SenderLink.h"
#include "testsupport/RoundTripSupport.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::expectRoundTrips;
using rtest::parseAs;
using rtest::raised;
using rtest::Sample;

TEST(VideoDriver, RecordsRoundTripWithTheirBodiesFirst) {
  // As the composer writes the stored body ahead of the other children, these texts put
  // MediaSegment and MS before NvStreamResponse. Within a body the order of calls is kept, as in
  // the conversation where NVExecute stands between two NVDeviceItem entries.
  const Sample samples[] = {
      {&NVDriverOutputRec_Impl::getSchema,
       "<NVDriverOutput Name='cam1'><MediaSegment Codec='FF_H264'></MediaSegment><MS>~Ba~2~X</MS><MS T='40ms'>"
       "</MS><NvStreamResponse Id='r'><SetCursor/></NvStreamResponse></NVDriverOutput>"},
      {&NVConversationRec_Impl::getSchema,
       "<NVConversation Name='c' Cookie='k' Type='t' Class='x'><NVDeviceItem Id='1'><Description Rid='r'>"
       "</Description></NVDeviceItem><NVExecute Command='scan' P4='4'/><NVDeviceItem Id='2'></NVDeviceItem>"
       "<NVCaptureChannel Id='c' Address='a' Channel='1' Options='o'/></NVConversation>"},
      {&NVSystemConfigRec_Impl::getSchema,
       "<NVSystemConfig Name='s'><Address Address='10.0.0.1'/><Address Address='10.0.0.2'/></NVSystemConfig>"},
      {&NVChangeSettingsRec_Impl::getSchema,
       "<NVChangeSettings Name='n'><ChannelParamConfig></ChannelParamConfig><PtzConfig></PtzConfig>"
       "<FunctionConfig></FunctionConfig><RegionConfig></RegionConfig></NVChangeSettings>"},
      {&AddNetVideoExternalDriverRec_Impl::getSchema,
       "<AddNetVideoExternalDriver Endpoint='e' Driver='d' Version='2'><DriverMapList></DriverMapList>"
       "</AddNetVideoExternalDriver>"},
  };
  for (const Sample& s : samples) expectRoundTrips(s);

  // Input order puts the response first; the stored body is written first.
  auto out = parseAs<NVDriverOutputRec>(&NVDriverOutputRec_Impl::getSchema,
                                        "<NVDriverOutput><NvStreamResponse Id='r'/><MediaSegment/><MS/><MS/>"
                                        "</NVDriverOutput>");
  ASSERT_TRUE(out);
  // The segment and the two samples count as stored calls; the response is a field of the record
  // and does not.
  EXPECT_EQ(out->Body->storedCount(), 3u);
  EXPECT_EQ(compose(*out), "<NVDriverOutput><MediaSegment></MediaSegment><MS></MS><MS></MS><NvStreamResponse "
                           "Id='r'></NvStreamResponse></NVDriverOutput>");
}

// The two requirements are checked in turn: first that a CameraConfig is present, then that it
// names a Driver. Each failure has its own text, so the test fills in one part at a time.
TEST(VideoDriver, AStreamUpdateNamesItsDriverOrSaysWhatIsMissing) {
  auto update = newUpdateNetVideoStreamRec();
  update->Name = "cam1";
  EXPECT_EQ(raised([&] { streamDriverOf(*update); }),
            R"(rec.CameraConfig && "UpdateNetVideoStream without CameraConfig")");
  update->CameraConfig.reset(newCameraConfigRec());
  EXPECT_EQ(raised([&] { streamDriverOf(*update); }), R"(!Driver.empty() && "CameraConfig without Driver")");
  update->CameraConfig->Driver = "onvif";
  EXPECT_EQ(streamDriverOf(*update), "onvif");
  EXPECT_EQ(compose(*update), "<UpdateNetVideoStream Name='cam1'><CameraConfig Driver='onvif'></CameraConfig>"
                              "</UpdateNetVideoStream>");
  update->Stop = true;
  // The closing bracket in the searched text pins Stop as the last attribute. In the comparison
  // above, with Stop not set, the attribute was left out.
  EXPECT_NE(compose(*update).find("Name='cam1' Stop='Y'>"), std::string::npos);
  EXPECT_EQ(compose(*newNVSystemConfigRec()), "<NVSystemConfig></NVSystemConfig>");
}

// Keeps what each operation receives, as "Op:Name".
struct DriverTrace : NetVideoDriverProtocol {
  std::vector<std::string> calls;
  void UpdateNetVideoStream(std::unique_ptr<UpdateNetVideoStreamRec> r) override { add("Update", r->Name); }
  void NVDriverOutput(std::unique_ptr<NVDriverOutputRec> r) override {
    // Adds the number of stored calls after a slash, so an output for cam1 with one segment and
    // one sample reads "Output:cam1/2".
    add("Output", r->Name + "/" + std::to_string(r->Body->storedCount()));
  }
  void DeviceControl(std::unique_ptr<DeviceControlRec> r) override { add("DeviceControl", r->Name); }
  void DeviceInfo(std::unique_ptr<DeviceInfoRec> r) override { add("DeviceInfo", r->Name + "/" + r->Value); }
  void NVChangeSettings(std::unique_ptr<NVChangeSettingsRec> r) override { add("Change", r->Name); }
  void NVConversation(std::unique_ptr<NVConversationRec> r) override { add("Conversation", r->Name); }
  void add(const char* op, const std::string& what) { calls.push_back(std::string(op) + ":" + what); }
};

TEST(VideoDriver, TheSenderCarriesCallsBothWays) {
  // Declared before the link, which keeps references to both as owners and therefore must be
  // destroyed first.
  DriverTrace engine, driver;
  dtest::SenderLink<NetVideoDriverProtocolImpl, NetVideoDriverProtocol> link(engine, driver);
  // The proxy is named for the side it sends to: what the engine calls on toDriver arrives at
  // driver, and what the driver calls on toEngine arrives at engine.
  NetVideoDriverProtocolImpl& toDriver = *link.toB;
  NetVideoDriverProtocolImpl& toEngine = *link.toA;

  auto update = newUpdateNetVideoStreamRec();
  update->Name = "cam1";
  toDriver.UpdateNetVideoStream(std::move(update));
  auto change = newNVChangeSettingsRec();
  change->Name = "cam1";
  toDriver.NVChangeSettings(std::move(change));
  auto conv = newNVConversationRec();
  conv->Name = "c";
  conv->Body->NVExecute(newNVExecuteRec());
  toDriver.NVConversation(std::move(conv));
  auto control = newDeviceControlRec();
  control->Name = "ch1";
  toDriver.DeviceControl(std::move(control));

  auto output = newNVDriverOutputRec();
  output->Name = "cam1";
  output->Body->MediaSegment(newMediaSegmentRec());
  output->Body->MediaSample(newMediaSampleRec());
  toEngine.NVDriverOutput(std::move(output));
  auto info = newDeviceInfoRec();
  info->Name = "ch1";
  info->Value = "up";
  toEngine.DeviceInfo(std::move(info));
  // Both directions have calls waiting here, four for the driver and two for the engine.
  link.pump();

  EXPECT_EQ(driver.calls,
            (std::vector<std::string>{"Update:cam1", "Change:cam1", "Conversation:c", "DeviceControl:ch1"}));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"Output:cam1/2", "DeviceInfo:ch1/up"}));
}

// The creator's lock, which remembers who holds it.
class OwnedLock final : public KsMutex {
 public:
  void lock() override {
    m_.lock();
    // Touched only once the mutex is held, so depth_ needs no protection of its own. The mutex is
    // recursive, so the owner is recorded at the outermost lock only.
    if (depth_++ == 0) owner_ = std::this_thread::get_id();
  }
  void unlock() override {
    // Clears the owner before the mutex is released; done afterwards, it could wipe out the name
    // of the next holder. An inner unlock, say from depth 2 to 1, leaves the owner in place.
    if (--depth_ == 0) owner_ = std::thread::id();
    m_.unlock();
  }
  bool heldHere() const { return owner_ == std::this_thread::get_id(); }

 private:
  std::recursive_mutex m_;
  int depth_ = 0;
  std::thread::id owner_;
};

// Told of every stored call; checks it is told under the creator's lock.
struct Announcements final : DispatchPendingProtocol {
  explicit Announcements(OwnedLock& l) : lock(l) {}
  void dispatchPending(QcfProtocolBase*, XtagHandler* record) override {
    // A breach is counted rather than reported on the spot, and the tests expect zero at the end.
    // A call announced without its record counts as a breach too.
    if (!lock.heldHere() || !record) ++outsideLock;
    ++count;
  }
  OwnedLock& lock;
  // Both counters are atomic because announcements come on the thread that made the call, while
  // the test reads them from its own.
  std::atomic<int> count{0};
  std::atomic<int> outsideLock{0};
};

TEST(VideoDriver, TheForwarderStoresCallsInOrderUnderItsCreatorsLock) {
  OwnedLock lock;
  Announcements told(lock);
  // The forwarder is given bare pointers to the lock and the listener, so both are declared first
  // and outlive it.
  auto fwd = NetVideoDriverProtocolSync_Impl::create(&lock, &told);
  // With nothing stored, takePending gives null and not an empty storage, so callers must test the
  // result before delivering.
  EXPECT_EQ(fwd->takePending(), nullptr);
  auto a = newDeviceInfoRec();
  a->Value = "1";
  fwd->DeviceInfo(std::move(a));
  auto b = newNVDriverOutputRec();
  b->Name = "2";
  fwd->NVDriverOutput(std::move(b));
  auto pending = fwd->takePending();
  ASSERT_TRUE(pending);
  DriverTrace trace;
  pending->deliverAllTo(trace);
  // The device info has no Name, which leaves nothing before its slash, and the output has no
  // stored calls, hence the 0.
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"DeviceInfo:/1", "Output:2/0"}));
  EXPECT_EQ(fwd->takePending(), nullptr);
  EXPECT_EQ(told.count, 2);
  EXPECT_EQ(told.outsideLock, 0);
}

TEST(VideoDriver, TheForwarderKeepsEachThreadsOrderAndDrainsEverything) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 1000;
  OwnedLock lock;
  Announcements told(lock);
  auto fwd = NetVideoDriverProtocolSync_Impl::create(&lock, &told);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the producers run;
    // the rest is shared by reference and outlives the joins.
    producers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        auto rec = newDeviceInfoRec();
        rec->Name = std::to_string(t);
        rec->Value = std::to_string(i);
        fwd->DeviceInfo(std::move(rec));
      }
      // Lowered after the thread's last call, so a count of zero means that no more calls will
      // come.
      --running;
    });
  }
  // The owner takes batches while the producers run, then the rest.
  DriverTrace trace;
  for (bool last = false; !last;) {
    // Read before taking the batch. Were it read afterwards, calls stored between the take and the
    // last decrement would be missed by this loop.
    last = running == 0;
    if (auto pending = fwd->takePending()) pending->deliverAllTo(trace);
    std::this_thread::yield();
  }
  for (std::thread& p : producers) p.join();
  if (auto pending = fwd->takePending()) pending->deliverAllTo(trace);

  ASSERT_EQ(trace.calls.size(), static_cast<std::size_t>(kThreads * kCalls));
  std::map<std::string, int> next;
  for (const std::string& call : trace.calls) {
    const std::size_t slash = call.find('/');
    // "DeviceInfo:" is 11 characters long, so in "DeviceInfo:2/17" the slash is at 12, the thread
    // is "2" and the call number is 17.
    const std::string thread = call.substr(11, slash - 11);
    // The map starts each thread at 0, so its calls must read 0, 1, 2 and so on without a gap or
    // repeat. How the threads interleave is left open.
    EXPECT_EQ(std::stoi(call.substr(slash + 1)), next[thread]++) << call;
  }
  EXPECT_EQ(told.count, kThreads * kCalls);
  EXPECT_EQ(told.outsideLock, 0);
}

}  // namespace
}  // namespace ks
