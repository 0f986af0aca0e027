/*
 * Exercises the per-thread registry of preview providers. Calling getProvider with true adds a
 * listener and with false takes it away; the first listener on a path makes the provider, through
 * the factory registered under the path's third part. When the last listener leaves, removal is
 * deferred until the apartment pumps its messages, and a provider still in use or listened to
 * again survives it. The fakes count calls in a Counts that outlives them, so a test can check
 * deletion after the provider or its whole thread is gone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kscore/execution/Apartment.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediaplayer/interfaces/VideoPreview.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

struct Counts {
  int made = 0, attached = 0, added = 0, changed = 0, deleted = 0;
  std::int32_t inUse = 0;
};

struct FakeProvider : VideoPreviewProvider {
  Counts* c;
  explicit FakeProvider(Counts* counts) : c(counts) { ++c->made; }
  ~FakeProvider() override { ++c->deleted; }
  void attach(VideoPreviewManager*) override { ++c->attached; }
  void listenerAdded(VideoPreviewListener*) override { ++c->added; }
  // Read from the shared Counts, so a test can switch a live provider between busy and idle.
  std::int32_t inUse() override { return c->inUse; }
  void listenersChanged() override { ++c->changed; }
};

struct FakeFactory : ObjectFactoryT<VideoPreviewProvider> {
  Counts* c;
  explicit FakeFactory(Counts* counts) : c(counts) {}
  std::unique_ptr<VideoPreviewProvider> create(const std::string&) override { return std::make_unique<FakeProvider>(c); }
};

struct Viewer : VideoPreviewListener {
  void previewFormat(std::int32_t, std::int32_t) override {}
  void previewPicture(const std::uint8_t*, std::int32_t) override {}
};

// Runs `body` on a thread of its own with an apartment, so the thread's
// registry and its deferred work start fresh and end with the thread.
void onApartmentThread(const std::function<void(Apartment&)>& body) {
  // Capturing by reference is fine because the join below finishes before the enclosing call
  // returns.
  std::thread t([&] {
    auto config = newApartmentConfigRec();
    config->Name = "Preview";
    std::unique_ptr<Apartment> ap = createApartment(std::move(config));
    body(*ap);
    // Runs while the apartment still exists, as ap is destroyed only when the lambda ends.
    dropCurrentThreadContext();
  });
  t.join();
}

Counts& registerCapture(const char* name) {
  // Static because the process-wide registry keeps the factories, and their pointers into this
  // array, after a test ends. There is room for four calls per process, one slot each.
  static Counts counts[4];
  static int used = 0;
  Counts& c = counts[used++];
  VideoPreviewProviderFactoryManager::instance().registerFactory(name, std::make_unique<FakeFactory>(&c));
  return c;
}

TEST(VideoPreview, PathsWithoutAProviderGiveNothing) {
  onApartmentThread([](Apartment&) {
    Viewer v;
    VideoPreviewManager& m = videoPreviewManager();
    EXPECT_FALSE(m.getProvider("/preview/cap/nobody/main", &v, true));
    EXPECT_FALSE(m.getProvider("/preview/cap/nobody", &v, false));
    EXPECT_FALSE(m.getProvider("/elsewhere/cap/cam1", &v, true));
    EXPECT_EQ(&m, &videoPreviewManager()) << "one registry per thread";
  });
}

TEST(VideoPreview, ListenersShareOneProviderPerPathAndTheLastToLeaveRemovesIt) {
  Counts& c = registerCapture("camA");
  onApartmentThread([&](Apartment& ap) {
    test::LogCapture log;
    Viewer a, b;
    VideoPreviewManager& m = videoPreviewManager();
    VideoPreviewProvider* p = m.getProvider("/preview/cap/camA/main", &a, true);
    ASSERT_TRUE(p);
    EXPECT_EQ("/preview/cap/camA/main", p->path);
    EXPECT_EQ(p, m.getProvider("/preview/cap/camA/main", &b, true));
    EXPECT_EQ((std::pair{1, 1}), (std::pair{c.made, c.attached}));
    EXPECT_EQ(2, c.added);
    // Leaving still returns the provider, because its removal has not run yet.
    EXPECT_EQ(p, m.getProvider("/preview/cap/camA/main", &a, false));
    EXPECT_EQ(p, m.getProvider("/preview/cap/camA/main", &b, false));
    // Set before the pump, so the deferred removal finds the provider busy and leaves it alive.
    c.inUse = 1;
    ap.pumpMessages();
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[vpw] remove provider: /preview/cap/camA/main"));
    EXPECT_EQ(0, c.deleted) << "still in use";
    // Joining and leaving once more leads to a second removal, which the next pump carries out now
    // that inUse is 0.
    m.getProvider("/preview/cap/camA/main", &a, true);
    m.getProvider("/preview/cap/camA/main", &a, false);
    c.inUse = 0;
    ap.pumpMessages();
    EXPECT_EQ(1, c.deleted);
    // Two joins and two leaves by a and b, then one more of each by a.
    EXPECT_EQ(6, c.changed);
  });
}

// A viewer that comes back before the deferred removal runs keeps its provider.
TEST(VideoPreview, AProviderThatRegainedAListenerIsKept) {
  Counts& c = registerCapture("camB");
  onApartmentThread([&](Apartment& ap) {
    Viewer a;
    VideoPreviewManager& m = videoPreviewManager();
    VideoPreviewProvider* p = m.getProvider("/preview/cap/camB", &a, true);
    m.getProvider("/preview/cap/camB", &a, false);
    EXPECT_EQ(p, m.getProvider("/preview/cap/camB", &a, true));
    ap.pumpMessages();
    EXPECT_EQ(0, c.deleted);
  });
  EXPECT_EQ(1, c.deleted) << "deleted with its thread's registry";
}

TEST(VideoPreview, EachThreadHasItsOwnProviders) {
  Counts& c = registerCapture("camC");
  for (int i = 0; i < 2; ++i) {
    onApartmentThread([&](Apartment&) {
      Viewer a;
      EXPECT_TRUE(videoPreviewManager().getProvider("/preview/cap/camC/x", &a, true));
    });
  }
  // The same path on two threads gives two providers, and each goes with its thread although its
  // viewer never left.
  EXPECT_EQ(2, c.made);
  EXPECT_EQ(2, c.deleted);
}

}  // namespace
}  // namespace ks
