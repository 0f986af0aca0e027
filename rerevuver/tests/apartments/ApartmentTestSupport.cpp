/*
 * Lets a test watch and steer decoding that happens on apartment worker threads. The test sends
 * protocol records to a worker; the decoder registered for "ApTestCodec" notes each sample in one
 * process-wide state, and the test waits on that state's condition variable. Special sample times
 * make the decoder throw or stop at a gate that the test opens. As the state outlives a test,
 * resetCodec has to come before each one. The fake site supplies conversations by name and keeps
 * the apartments in its registry.
 */
#include "rerevuver/tests/apartments/ApartmentTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "platform/msg/Msg.h"
#include "rerevuver/apartments/Nm_Apartment.h"

namespace ks::aptest {
namespace {

// The mutex guards every other field. Whoever makes a change that a test may wait for also
// notifies `changed`.
struct CodecState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Decoded> decoded;
  std::vector<std::string> lines;
  bool gateOpen = false;
  bool atGate = false;
};

CodecState& state() {
  static CodecState s;
  return s;
}

// The predicate runs with the mutex held, so it must read the state it is given and not call
// helpers such as decoded(), which would lock the same mutex again. Returns false on timeout.
template <typename Pred>
bool waitState(int ms, Pred pred) {
  CodecState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(s); });
}

void addLine(const std::string& line) {
  CodecState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lines.push_back(line);
  s.changed.notify_all();
}

// If the gate is already open, the wait returns without releasing the mutex, so waitAtGate does
// not see this pass.
void waitGate() {
  CodecState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.atGate = true;
  s.changed.notify_all();
  // Bounded, so that a failing test cannot hold the worker for ever.
  s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.gateOpen; });
  s.atGate = false;
}

class TestMatrixDecoder final : public MatrixDecoder {
 public:
  const char* decoderName() const override { return "test"; }
  // Runs on the thread that deletes the decoder; a "gone" line therefore tells a test that the
  // worker has got as far as deleting this viewer's decoder.
  ~TestMatrixDecoder() override { addLine("gone " + viewer()); }

  void init() override {
    // "64x48" reads two numbers and makes the decoder sized. An empty Segment does not, and such a
    // decoder only records samples and writes no pictures.
    if (header_) sized_ = std::sscanf(header_->Segment.c_str(), "%dx%d", &width_, &height_) == 2;
  }

  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t) override {
    {
      // Recorded before anything can fail or block, so throwing and gated samples count as decoded
      // too. The block ends the lock here because waitGate takes the same mutex.
      CodecState& s = state();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.decoded.push_back({viewer(), sample.T, win::GetCurrentThreadId()});
      s.changed.notify_all();
    }
    if (sample.T == kThrowTime) throw std::runtime_error("test decoder fails");
    if (isControlSample(sample.F)) {
      if (sample.Marker) passMarker(*sample.Marker);
      return 0;
    }
    if (sample.T == kFeedbackTime) {
      // The gate comes first, so the feedback leaves only once it opens. A test can close the back
      // channel in between and see what late feedback does.
      waitGate();
      if (auto* vision = siteAs<DxVr_ComputerVisionSite>()) vision->sendFeedback(newMQ_MediaFeedbackRec());
      return 0;
    }
    if (sample.T == kGateTime) waitGate();
    if (!sized_ || !hasSite()) return 0;
    // The output format is announced once per decoder, ahead of its first picture.
    if (!announced_) {
      announced_ = true;
      std::unique_ptr<MediaSegmentRec> segment = newMediaSegmentRec();
      segment->Id = viewer();
      segment->Codec = "RawVideo";
      std::unique_ptr<RawVideoRec> raw = newRawVideoRec();
      raw->Format = wantsRgb() ? "RGB/C3" : "YUY2/C2";
      raw->Width = width_;
      raw->Height = height_;
      segment->RawVideo.reset(std::move(raw));
      announceOutput(std::move(segment));
    }
    // Bytes without padding: a width of 64 needs 192 in RGB and 128 in YUY2. The output stride may
    // differ, so rows are filled one by one.
    const std::int64_t rowBytes = wantsRgb() ? std::int64_t{width_} * 3 : std::int64_t{width_} * 2;
    if (!outputFits(rowBytes, height_)) return 0;
    // Mid grey in either layout: Y 128 with neutral chroma, or RGB 128.
    for (int y = 0; y < height_; ++y)
      std::memset(outBuffer_ + static_cast<std::ptrdiff_t>(y) * outStride_, 128, static_cast<std::size_t>(rowBytes));
    pictureWritten();
    return 1;
  }

  void setOutputSize(std::int32_t w, std::int32_t h) override {
    addLine("size " + viewer() + " " + std::to_string(w) + " " + std::to_string(h));
  }

 private:
  // The Id comes from the stream header, where sendHeader puts the viewer's name.
  std::string viewer() const { return config_ ? config_->Id : std::string(); }
  bool sized_ = false;
  int width_ = 0;
  int height_ = 0;
  bool announced_ = false;
};

}  // namespace

void resetCodec() {
  // The static makes registration happen once per process, while the state below is cleared on
  // every call.
  static const bool registered = [] {
    MatrixDecoderFactoryManager::instance().registerFactory(
        "ApTestCodec", std::make_unique<DefaultObjectFactoryT<MatrixDecoder, TestMatrixDecoder>>());
    return true;
  }();
  (void)registered;
  CodecState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.decoded.clear();
  s.lines.clear();
  s.gateOpen = false;
  s.atGate = false;
}

std::vector<Decoded> decoded() {
  CodecState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.decoded;
}

std::vector<std::int64_t> timesOf(const std::string& viewer) {
  std::vector<std::int64_t> out;
  // Works on the one copy that decoded() returns, so the lock is not held during the loop.
  for (const Decoded& d : decoded())
    if (d.viewer == viewer) out.push_back(d.time);
  return out;
}

std::vector<std::string> codecLines() {
  CodecState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lines;
}

// Counts samples of all viewers since the reset, gated ones included: one sample held at the gate
// plus 40 for another viewer needs 41.
bool waitDecoded(std::size_t count, int ms) {
  return waitState(ms, [&](CodecState& s) { return s.decoded.size() >= count; });
}

bool waitLine(const std::string& line, int ms) {
  return waitState(ms, [&](CodecState& s) {
    for (const std::string& l : s.lines)
      if (l == line) return true;
    return false;
  });
}

bool waitAtGate(int ms) {
  return waitState(ms, [](CodecState& s) { return s.atGate; });
}

// The gate stays open until the next resetCodec, so later gate samples pass straight through.
void openGate() {
  CodecState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.gateOpen = true;
  s.changed.notify_all();
}

void initViewer(NMApartmentProtocol& to, const std::string& name, std::uint32_t hwnd) {
  std::unique_ptr<NMInitThreadViewerRec> rec = newNMInitThreadViewerRec();
  rec->Name = name;
  rec->HWnd = hwnd;
  to.InitThreadViewer(std::move(rec));
}

// The Id routes the record to its viewer and the codec name selects the test decoder. initViewer
// comes first for a new viewer.
void sendHeader(NMApartmentProtocol& to, const std::string& viewer, const std::string& size) {
  std::unique_ptr<MediaSegmentRec> rec = newMediaSegmentRec();
  rec->Id = viewer;
  rec->Codec = "ApTestCodec";
  rec->Segment = size;
  to.MediaSegment(std::move(rec));
}

void sendSample(NMApartmentProtocol& to, const std::string& viewer, std::int64_t time, std::int32_t f) {
  std::unique_ptr<MediaSampleRec> rec = newMediaSampleRec();
  rec->Id = viewer;
  rec->T = time;
  rec->F = f;
  to.MediaSample(std::move(rec));
}

void sendMessage(NMApartmentProtocol& to, const std::string& viewer, const std::string& code,
                 const std::string& value) {
  std::unique_ptr<NMMessageRec> rec = newNMMessageRec();
  rec->Id = viewer;
  rec->Code = code;
  rec->Value = value;
  to.NMMessage(std::move(rec));
}

// Only the Id is kept; the record itself ends with the call.
void FeedbackConv::sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) { received.push_back(rec->Id); }

Nm_Conv& FakeSite::findConv(const std::string& name) {
  Nm_Conv* c = findConvOrNull(name);
  KS_CHECK(c, "obj && \"Undefined NmConv\"");
  return *c;
}

Nm_Conv* FakeSite::findConvOrNull(const std::string& name) {
  auto it = convs.find(name);
  return it == convs.end() ? nullptr : it->second;
}

// This site has no drivers, external streams or loader, so asking for one raises an assertion and
// shows up in the test.
RerEvuverDriver& FakeSite::driverEndpoint(const std::string&) { KS_FAIL("0"); }
Nm_ExtStream& FakeSite::extStream(const std::string&) { KS_FAIL("0"); }
QcfLoader& FakeSite::context() { KS_FAIL("0"); }
Nm_DeviceGroup& FakeSite::deviceGroup() {
  KS_CHECK(group, "0");
  return *group;
}

// The first request for a name starts the apartment and later ones find it in the registry.
// Clearing the registry ends them, and they hold on to this site until then.
Nm_Apartment& FakeSite::getApartment(const std::string& name) { return findOrStartApartment(registry, name, *this); }

}  // namespace ks::aptest
