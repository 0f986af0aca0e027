// Viewer windows: the styles a Window record gives, subclassing a window of
// the same thread, closing, and the Window conversation that renders a
// stream's decoded pictures through its own Direct3D device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "domainschema/MediaRecords.gen.h"
#include "domainschema/MediaSampleKind.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/Window.h"
#include "rerevuver/streams/Nm_Stream.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/windows/Nm_GlobalWindowTable.h"
#include "rerevuver/windows/Nm_Window.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace win;

std::unique_ptr<NMWindowRec> windowRec(const std::string& options, int w = 64, int h = 48, int subclass = 0) {
  std::unique_ptr<NMWindowRec> rec = newNMWindowRec();
  rec->Left = 0;
  rec->Top = 0;
  rec->Width = w;
  rec->Height = h;
  rec->Options = options;
  rec->SubclassWnd = subclass;
  return rec;
}

// Records the hooks a raw window gets.
class HookedWnd final : public Nm_RawWnd {
 public:
  explicit HookedWnd(std::vector<std::string>& log) : log_(log) {}
  void onSize(int w, int h) override { log_.push_back("raw:size " + std::to_string(w) + "x" + std::to_string(h)); }
  void initWndDerived() override { log_.push_back("raw:init"); }

 private:
  std::vector<std::string>& log_;
};

// A window procedure of another component.
class OtherProc final : public WindowProc {
 public:
  explicit OtherProc(std::vector<std::string>& log) : log_(log) {}
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_SIZE) log_.push_back("other:size");
    return DefWindowProc(hwnd, msg, w, l);
  }
  void onFinalMessage(HWND) override { log_.push_back("other:final"); }

 private:
  std::vector<std::string>& log_;
};

TEST(ViewerWindow, StyleFollowsParentAndOptions) {
  const HWND parent = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 100, 100, 0, nullptr);
  ASSERT_TRUE(parent);
  struct Case {
    HWND parent;
    const char* options;
    DWORD style;
  } cases[] = {
      {parent, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN},
      {parent, ":rtspsvr:", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN},
      {0, "", WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME},
      {0, ":x::rtspsvr:", WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    HookedWnd wnd(log);
    wnd.create(c.parent, windowRec(c.options));
    ASSERT_TRUE(IsWindow(wnd.hwnd())) << c.options;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(wnd.hwnd(), GWL_STYLE)), c.style) << c.options;
    EXPECT_EQ(GetParent(wnd.hwnd()), c.parent);
    EXPECT_EQ(log.front(), "raw:size 64x48");
    EXPECT_EQ(log.back(), "raw:init");
  }
  DestroyWindow(parent);
}

TEST(ViewerWindow, ASubclassedWindowHearsTheViewerFirstAndGoesWithIt) {
  std::vector<std::string> log;
  OtherProc other(log);
  const HWND target = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 50, 50, 0, &other);
  ASSERT_TRUE(target);
  log.clear();
  {
    HookedWnd wnd(log);
    wnd.create(0, windowRec("", 10, 10, static_cast<int>(target)));
    EXPECT_EQ(wnd.hwnd(), target);
    SendMessage(target, WM_SIZE, 0, MAKELPARAM(7, 9));
    EXPECT_EQ(log, (std::vector<std::string>{"raw:init", "raw:size 7x9", "other:size"}));
  }
  EXPECT_FALSE(IsWindow(target));
  EXPECT_EQ(log.back(), "other:final");

  // A window that is not there, or not this thread's, is not taken.
  std::vector<std::string> none;
  HookedWnd missing(none);
  missing.create(0, windowRec("", 10, 10, 0x7FFFFFF0));
  EXPECT_EQ(missing.hwnd(), 0u);
}

TEST(ViewerWindow, WithoutADisplayTheFirstTopLevelWindowSaysSoOnce) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("SDL_VIDEODRIVER");
  test::LogCapture log;
  std::vector<std::string> hooks;
  HookedWnd first(hooks), child(hooks), second(hooks);
  first.create(0, windowRec(""));
  child.create(first.hwnd(), windowRec(""));
  second.create(0, windowRec(":quit_on_close:"));
  EXPECT_EQ(log.count(test::kWarn, "no display (DISPLAY is not set): the windows are not shown"), 1);
  EXPECT_EQ(log.count(test::kWarn, ""), 1);
}

TEST(ViewerWindow, CloseEndsTheLoopOnlyWithQuitOnClose) {
  std::vector<std::string> log;
  HookedWnd quitting(log), plain(log);
  quitting.create(0, windowRec(":quit_on_close:"));
  plain.create(0, windowRec(""));
  EXPECT_EQ(SendMessage(quitting.hwnd(), WM_CLOSE, 0, 0), 1);
  EXPECT_TRUE(IsWindow(quitting.hwnd()));
  // Paint messages of the new windows may be queued ahead of it.
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 0u);

  SendMessage(plain.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(plain.hwnd()));
}

TEST(ViewerWindow, ASecondWindowRecordReplacesTheFirstWindow) {
  std::vector<std::string> log;
  HookedWnd wnd(log);
  wnd.create(0, windowRec(""));
  const HWND first = wnd.hwnd();
  wnd.create(0, windowRec("", 32, 32));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(wnd.hwnd()));
  EXPECT_NE(wnd.hwnd(), first);
}

// A decoded stream as a Stream conversation hands it to its windows.
std::unique_ptr<MediaSegmentRec> decodedHeader(const char* format, int w, int h) {
  std::unique_ptr<MediaSegmentRec> seg = newMediaSegmentRec();
  seg->Codec = "RawVideo";
  if (format) {
    seg->RawVideo.reset(newRawVideoRec());
    seg->RawVideo->Format = format;
    seg->RawVideo->Width = w;
    seg->RawVideo->Height = h;
  }
  return seg;
}

// A BGR picture of one colour.
std::unique_ptr<MediaSampleRec> bgrPicture(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, int f = 0) {
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->F = f;
  std::string bytes;
  for (int i = 0; i < w * h; ++i) bytes += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
  ms->body.assign(bytes);
  return ms;
}

bool near(std::uint32_t pixel, std::uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

class WindowConversation : public ::testing::Test {
 protected:
  test::TestApartment apartment;
  Nm_Stream stream;
};

// A YUY2 picture of one grey level.
std::unique_ptr<MediaSampleRec> greyYuy2Picture(int w, int h, std::uint8_t luma, int f = 0) {
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->F = f;
  std::string bytes;
  for (int i = 0; i < w * h / 2; ++i) bytes += {static_cast<char>(luma), '\x80', static_cast<char>(luma), '\x80'};
  ms->body.assign(bytes);
  return ms;
}

TEST_F(WindowConversation, RendersEveryPictureScaledToTheWindow) {
  // A plain window takes any picture into a back-buffer-format surface; a
  // ":use_yuv:" one takes YUV pictures through a UYVY surface and a stretch.
  struct Case {
    const char* options;
    const char* format;
    std::uint32_t colour;
  };
  for (const Case& k : {Case{"", "BGR888/C3", 0xC82828}, Case{":use_yuv:", "YUY2/C2", 0x828282}}) {
    Nm_Window window;
    window.setIdentity(nullptr, "W1", "");
    window.create(0, windowRec(k.options, 128, 96));
    EXPECT_EQ(window.useYuv(), std::string(k.options) == ":use_yuv:");
    window.onSegment(stream, *decodedHeader(k.format, 32, 24));
    ASSERT_TRUE(window.device()) << k.options;
    EXPECT_EQ(window.device()->width(), 32);
    const bool yuv = window.useYuv();
    window.onSample(stream, yuv ? *greyYuy2Picture(32, 24, 128) : *bgrPicture(32, 24, 200, 40, 40));
    // The 32 x 24 picture fills the 128 x 96 window.
    for (auto [x, y] : {std::pair{0, 0}, {127, 95}, {64, 48}})
      EXPECT_TRUE(near(lvtest::pixelAt(window.hwnd(), x, y), k.colour, 12))
          << k.options << " at " << x << "," << y << ": " << std::hex << lvtest::pixelAt(window.hwnd(), x, y);
    // Control samples are never presented.
    window.onSample(stream, yuv ? *greyYuy2Picture(32, 24, 250, 200) : *bgrPicture(32, 24, 0, 0, 250, 200));
    EXPECT_TRUE(near(lvtest::pixelAt(window.hwnd(), 5, 5), k.colour, 12)) << k.options;
  }
}

TEST_F(WindowConversation, LeavesTheStreamsAudioAlone) {
  // The decoder hands a stream's audio blocks on beside its pictures: a
  // 40-ms G.711 block, and one that happens to be as long as a picture.
  Nm_Window window;
  window.setIdentity(nullptr, "W1", "");
  window.create(0, windowRec("", 32, 24));
  window.onSegment(stream, *decodedHeader("BGR888/C3", 32, 24));
  window.onSample(stream, *bgrPicture(32, 24, 10, 200, 10));
  test::LogCapture log;
  std::unique_ptr<MediaSampleRec> block = newMediaSampleRec();
  block->F = kAudioSample;
  block->body.assign(std::string(320, '\x7f'));
  window.onSample(stream, *block);
  window.onSample(stream, *bgrPicture(32, 24, 250, 0, 250, kAudioSample));
  const std::uint32_t shown = lvtest::pixelAt(window.hwnd(), 5, 5);
  EXPECT_TRUE(near(shown, 0x0AC80A, 12)) << std::hex << shown;
  EXPECT_EQ(log.count(test::kWarn, ""), 0);
  EXPECT_EQ(log.count(test::kError, ""), 0);
}

TEST_F(WindowConversation, AHeaderWithoutPicturesChangesNothing) {
  Nm_Window window;
  window.create(0, windowRec(""));
  window.onSegment(stream, *decodedHeader(nullptr, 0, 0));
  EXPECT_FALSE(window.device());
  // Nor does a sample before any picture header.
  window.onSample(stream, *bgrPicture(4, 4, 1, 2, 3));
  window.onSegment(stream, *decodedHeader("BGR888/C3", 16, 16));
  Nm_Device* device = window.device();
  window.onSegment(stream, *decodedHeader(nullptr, 0, 0));
  EXPECT_EQ(window.device(), device);
  // A picture that does not fit its header is lost, and the next one shown.
  window.onSample(stream, *bgrPicture(4, 4, 1, 2, 3));
  window.onSample(stream, *bgrPicture(16, 16, 10, 200, 10));
  EXPECT_TRUE(near(lvtest::pixelAt(window.hwnd(), 1, 1), 0x0AC80A, 12));
}

TEST_F(WindowConversation, GlobalWindowsArePublishedUnderTheirName) {
  Nm_Window published, other;
  published.setIdentity(nullptr, "Pub", "");
  other.setIdentity(nullptr, "NotPub", "");
  published.create(0, windowRec(":global:"));
  other.create(0, windowRec(""));
  EXPECT_EQ(globalWindow("Pub"), published.hwnd());
  EXPECT_EQ(globalWindow("NotPub"), 0u);
}

TEST_F(WindowConversation, StreamsAndWindowsForgetEachOtherWhicheverGoesFirst) {
  auto first = std::make_unique<Nm_Stream>();
  Nm_Window window;
  window.create(0, windowRec(""));
  window.listenTo(*first);
  first.reset();
  window.unlink();
  auto second = std::make_unique<Nm_Stream>();
  {
    Nm_Window gone;
    gone.listenTo(*second);
  }
  // Neither a stream nor a window that went is reached (the sanitizer
  // would see it).
  second->outputSegment(decodedHeader("BGR888/C3", 8, 8));
}

}  // namespace
}  // namespace ks
