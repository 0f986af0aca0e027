/*
 * Exercises the window layer through its Win32-style calls: creation, message delivery,
 * subclassing, geometry, painting, snapshots and thread ownership. Many tests hand CreateWindowExW
 * a Recorder, which appends each message to the fixture's log before answering it or passing it
 * on, so a test can compare the whole order of events. Posted messages wait until servePosted runs
 * on the creating thread, while sent ones reach the log during the call itself. Tests that concern
 * pixels draw through a device context and read the result back with SnapshotWindow. A Recorder is
 * declared before its window is destroyed in the same scope, since the layer still calls it during
 * destruction.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/display/Display.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/Window.h"

namespace ks::win {
namespace {

// Unlisted messages keep their number, so WM_USER + 1, which is 1024 + 1, is logged as "msg1025".
std::string messageName(UINT msg) {
  switch (msg) {
    case WM_CREATE: return "create";
    case WM_SIZE: return "size";
    case WM_MOVE: return "move";
    case WM_PAINT: return "paint";
    case WM_ERASEBKGND: return "erase";
    case WM_CLOSE: return "close";
    case WM_DESTROY: return "destroy";
    case WM_NCDESTROY: return "ncdestroy";
    default: return "msg" + std::to_string(msg);
  }
}

// Records what reaches it under a name, then passes everything on to the
// procedure it replaced (or the default processing).
class Recorder : public WindowProc {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // Optional hook. Returning true ends the message with the value left in the last argument;
  // returning false, or leaving the hook empty, sends the message on and drops that value.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> handle;
  WindowProc* previous = nullptr;
  int finals = 0;

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    log_.push_back(name_ + ":" + messageName(msg));
    LRESULT r = 0;
    if (handle && handle(hwnd, msg, wParam, lParam, r)) return r;
    return CallWindowProc(previous, hwnd, msg, wParam, lParam);
  }
  void onFinalMessage(HWND) override {
    ++finals;
    log_.push_back(name_ + ":final");
  }

 private:
  std::string name_;
  // Held by reference so that two recorders can write into one log and show how their calls
  // interleave; the vector must outlive them both.
  std::vector<std::string>& log_;
};

// Drains the calling thread's queue and returns once it is empty, without waiting. PM_REMOVE
// matters: a message left in the queue would be found again on the next turn.
void servePosted() {
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

class GfxWindowTest : public ::testing::Test {
 protected:
  // Runs before each test, so the same class name is registered repeatedly within one process; the
  // result is not checked. The brush is given in the Win32 form of a system colour index plus one.
  void SetUp() override {
    WNDCLASSEXW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.hbrBackground = COLOR_BTNFACE + 1;
    wc.lpszClassName = u"GfxWindowTest";
    RegisterClassExW(&wc);
  }
  std::vector<std::string> log;
};

TEST_F(GfxWindowTest, MessagesArriveInTheOrderOfALifetime) {
  Recorder proc("w", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", WS_VISIBLE | WS_CAPTION, 10, 20, 64, 48, 0, &proc);
  ASSERT_NE(hwnd, 0u);
  // The top bit stays clear, so the handle remains positive when held in a signed 32-bit integer.
  EXPECT_LT(hwnd, 0x80000000u);
  // Delivers the queued paint. The erase is logged after the paint because the default paint
  // handling asks for it, and the recorder logs a message before passing it on.
  servePosted();
  // Posting only queues the close. Its default handling destroys the window, so destroy, ncdestroy
  // and the final call all follow from this one message, with the final call last.
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  servePosted();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(log, (std::vector<std::string>{"w:create", "w:size", "w:move", "w:paint", "w:erase", "w:close",
                                           "w:destroy", "w:ncdestroy", "w:final"}));
}

TEST_F(GfxWindowTest, DefaultPaintErasesWithTheClassBrush) {
  Recorder proc("w", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", WS_VISIBLE, 0, 0, 8, 4, 0, &proc);
  servePosted();
  WindowImage image;
  ASSERT_TRUE(SnapshotWindow(hwnd, &image));
  // Snapshot pixels read as 0xRRGGBB. Nothing here draws, so the grey can only come from the class
  // brush set in SetUp.
  for (std::uint32_t p : image.pixels) ASSERT_EQ(p, 0xF0F0F0u);
  DestroyWindow(hwnd);
}

TEST_F(GfxWindowTest, OneQueuedPaintCoversEveryInvalidation) {
  Recorder proc("w", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", 0, 0, 0, 50, 50, 0, &proc);
  // Drops the create, size and move entries, so that the log holds only what the invalidations
  // cause.
  log.clear();
  RECT a{0, 0, 5, 5}, b{10, 10, 20, 20};
  RECT painted{};
  // Answers the paint itself to capture the update rectangle. The recorder has already logged the
  // message by then, so it still shows up in the log.
  proc.handle = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    painted = ps.rcPaint;
    EndPaint(h, &ps);
    r = 0;
    return true;
  };
  // The last argument asks for no erase, which is why no "w:erase" is expected. The two rectangles
  // are joined into their bounding box: 0,0,5,5 and 10,10,20,20 give 0,0,20,20, including the
  // corners neither one covers.
  InvalidateRect(hwnd, &a, 0);
  InvalidateRect(hwnd, &b, 0);
  servePosted();
  EXPECT_EQ(log, std::vector<std::string>{"w:paint"});
  EXPECT_EQ(painted, (RECT{0, 0, 20, 20}));
  DestroyWindow(hwnd);
}

TEST_F(GfxWindowTest, SubclassSeesMessagesFirstAndPassesThemOn) {
  Recorder original("orig", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", 0, 0, 0, 10, 10, 0, &original);
  Recorder sub("sub", log);
  // The replaced procedure has to be stored before any message arrives, or the subclass would pass
  // messages to the default processing instead of the original.
  sub.previous = SetWindowProc(hwnd, &sub);
  EXPECT_EQ(sub.previous, &original);
  EXPECT_EQ(GetWindowProc(hwnd), &sub);
  // The 7 is written for every message but counts only for WM_USER + 1, where the hook returns
  // true; the original therefore never sees 1025, while 1026 reaches both.
  sub.handle = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    r = 7;
    return msg == WM_USER + 1;
  };
  log.clear();
  EXPECT_EQ(SendMessage(hwnd, WM_USER + 1, 0, 0), 7);
  SendMessage(hwnd, WM_USER + 2, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"sub:msg1025", "sub:msg1026", "orig:msg1026"}));

  log.clear();
  // Each message runs down the chain before the next one starts. The final call is not forwarded
  // by Recorder, so its two entries show that the layer itself tells every procedure still in the
  // chain, newest first.
  DestroyWindow(hwnd);
  EXPECT_EQ(log, (std::vector<std::string>{"sub:destroy", "orig:destroy", "sub:ncdestroy", "orig:ncdestroy",
                                           "sub:final", "orig:final"}));
}

TEST_F(GfxWindowTest, PuttingBackThePreviousProcedureEndsTheSubclass) {
  Recorder original("orig", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", 0, 0, 0, 10, 10, 0, &original);
  Recorder sub("sub", log);
  sub.previous = SetWindowProc(hwnd, &sub);
  // SetWindowProc returns the procedure it replaces, here the subclass. Once out of the chain, the
  // subclass gets no final call and may go away before the window does.
  EXPECT_EQ(SetWindowProc(hwnd, sub.previous), &sub);
  DestroyWindow(hwnd);
  EXPECT_EQ(sub.finals, 0);
  EXPECT_EQ(original.finals, 1);
}

TEST_F(GfxWindowTest, SubclassingFromAnotherThreadIsRefused) {
  Recorder original("orig", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", 0, 0, 0, 10, 10, 0, &original);
  std::vector<std::string> otherLog;
  Recorder sub("sub", otherLog);
  // Starts as a non-null pointer, so the null found afterwards must have come from the refused
  // call. The join makes the result visible before it is checked.
  WindowProc* result = &sub;
  std::thread([&] { result = SetWindowProc(hwnd, &sub); }).join();
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(GetWindowProc(hwnd), &original);
  DestroyWindow(hwnd);
}

TEST_F(GfxWindowTest, StylesGeometryAndTextAreKept) {
  const DWORD style = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
  const HWND top = CreateWindowExW(0, u"GfxWindowTest", u"", style, 100, 50, 320, 240, 0);
  ASSERT_NE(top, 0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)), style);
  EXPECT_EQ(GetWindowLongW(top, GWL_EXSTYLE), 0);
  const HWND child =
      CreateWindowExW(0, u"GfxWindowTest", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 5, 6, 30, 20, top);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(GetParent(child), top);
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Window rectangles are in screen coordinates: the child's 5,6 is added to the parent's 100,50,
  // giving 105,56, and its 30 by 20 size gives 135,76. The parent's caption does not shift its
  // children.
  EXPECT_EQ(r, (RECT{105, 56, 135, 76}));
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_EQ(r, (RECT{0, 0, 30, 20}));
  POINT p{1, 2};
  MapWindowPoints(child, top, &p, 1);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 8);

  SetWindowTextW(top, u"viewer");
  char16_t text[16];
  // The count leaves out the terminator, so "viewer" gives 6 though seven units are written.
  EXPECT_EQ(GetWindowTextW(top, text, 16), 6);
  EXPECT_EQ(std::u16string(text), u"viewer");

  // A child style needs a parent, and a class name must be registered; either failure returns a
  // zero handle.
  EXPECT_EQ(CreateWindowExW(0, u"GfxWindowTest", u"", WS_CHILD, 0, 0, 1, 1, 0), 0u);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, 0), 0u);

  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(GfxWindowTest, SetWindowPosSendsSizeAndResizesThePixels) {
  Recorder proc("w", log);
  const HWND hwnd = CreateWindowExW(0, u"GfxWindowTest", u"", 0, 0, 0, 10, 10, 0, &proc);
  log.clear();
  LPARAM sizeParam = 0;
  proc.handle = [&](HWND, UINT msg, WPARAM, LPARAM l, LRESULT&) {
    if (msg == WM_SIZE) sizeParam = l;
    return false;
  };
  // One call that changes both size and place sends the size first. WM_SIZE carries the width in
  // the low word and the height in the high word.
  SetWindowPos(hwnd, 0, 3, 4, 40, 30, SWP_NOOWNERZORDER);
  EXPECT_EQ(log, (std::vector<std::string>{"w:size", "w:move"}));
  EXPECT_EQ(sizeParam, MAKELPARAM(40, 30));
  WindowImage image;
  SnapshotWindow(hwnd, &image);
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 30);
  log.clear();
  // Repeating the current placement changes nothing, so no message may be sent.
  SetWindowPos(hwnd, 0, 3, 4, 40, 30, 0);
  EXPECT_TRUE(log.empty());
  DestroyWindow(hwnd);
}

TEST_F(GfxWindowTest, ChildrenShowOverTheirParentInSnapshots) {
  const HWND top = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 6, 4, 0);
  const HWND child = CreateWindowExW(0, nullptr, u"", WS_CHILD | WS_VISIBLE, 2, 1, 3, 2, top);
  const HWND hidden = CreateWindowExW(0, nullptr, u"", WS_CHILD, 0, 0, 6, 4, top);
  // The fill is larger than every window, so it also relies on clipping. The hidden child would
  // turn the whole parent green if it were drawn. The visible one, at 2,1 and 3 by 2 in size,
  // covers columns 2 to 4 of rows 1 and 2.
  for (auto [h, color] : {std::pair{top, RGB(0, 0, 255)}, {child, RGB(255, 0, 0)}, {hidden, RGB(0, 255, 0)}}) {
    HDC dc = GetDC(h);
    HBRUSH b = CreateSolidBrush(color);
    RECT all{0, 0, 10, 10};
    FillRect(dc, &all, b);
    DeleteObject(b);
    ReleaseDC(h, dc);
  }
  WindowImage image;
  ASSERT_TRUE(SnapshotWindow(top, &image));
  const std::uint32_t B = 0x0000FF, R = 0xFF0000;
  EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{B, B, B, B, B, B,  //
                                                      B, B, R, R, R, B,  //
                                                      B, B, R, R, R, B,  //
                                                      B, B, B, B, B, B}));
  DestroyWindow(top);
}

// A window's numbers come from pages and scripts and may lie anywhere an
// int reaches: the layer takes them within its reach, and nothing it adds
// of them (a rectangle, an origin, a mapped point, a child's place in its
// parent's picture) overflows.
TEST_F(GfxWindowTest, PositionsAndSizesAtTheEndsOfAnIntAreTakenWithinTheLayersReach) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  constexpr int P = kMaxWindowPosition, S = kMaxWindowSide;
  // Positions are held between -P and P and sides between 0 and S, so a negative width becomes 0.
  // A child's screen position is limited again after the parent's origin is added: in the last
  // case y is 7 + 7 = 14, while x stays at -P instead of reaching -2P.
  struct Case {
    int x, y, width, height;
    RECT top, child;  // a child given the same numbers inside the top-level window
  };
  // At most one side is long, so that no window holds many pixels; the
  // least int is CW_USEDEFAULT as an x or a width, so one past it is the end.
  const Case cases[] = {
      {kMax, kMin, kMax, 1, {P, -P, P + S, -P + 1}, {P, -P, P + S, -P + 1}},
      {kMin + 1, kMax, kMin + 1, kMax, {-P, P, -P, P + S}, {-P, P, -P, P + S}},
      {kMax, kMax, 1, kMin, {P, P, P + 1, P}, {P, P, P + 1, P}},
      {kMin + 1, 7, 3, 2, {-P, 7, -P + 3, 9}, {-P, 14, -P + 3, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.width) + ", " +
                 std::to_string(c.height));
    const HWND top = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, c.x, c.y, c.width, c.height, 0);
    const HWND child = CreateWindowExW(0, nullptr, u"", WS_CHILD | WS_VISIBLE, c.x, c.y, c.width, c.height, top);
    ASSERT_NE(child, 0u);
    RECT r;
    ASSERT_TRUE(GetWindowRect(top, &r));
    EXPECT_EQ(r, c.top);
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r, c.child);
    // No expectation follows the mapping; these calls only put far points through the additions in
    // both directions.
    POINT far[] = {{kMax, kMin}, {kMin, kMax}};
    MapWindowPoints(child, 0, far, 2);
    MapWindowPoints(0, child, far, 2);
    WindowImage image;
    EXPECT_TRUE(SnapshotWindow(top, &image));
    // Moved to the other ends, the same holds.
    SetWindowPos(child, 0, ~c.x, ~c.y, c.height, c.width, SWP_NOZORDER);
    // The move used ~ because it turns one end of the int range into the other without
    // overflowing, as negating the least int would. Width and height were swapped too, so the new
    // width is what the layer makes of c.height.
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r.right - r.left, WindowSideTaken(c.height));
    EXPECT_TRUE(SnapshotWindow(top, &image));
    DestroyWindow(top);
  }
}

TEST_F(GfxWindowTest, AnotherThreadDrawsIntoAWindowThroughItsContext) {
  const HWND hwnd = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 4, 4, 0);
  std::thread([hwnd] {
    HDC dc = GetDC(hwnd);
    SetPixel(dc, 1, 2, RGB(1, 2, 3));
    ReleaseDC(hwnd, dc);
  }).join();
  WindowImage image;
  SnapshotWindow(hwnd, &image);
  // Row 2 of a picture four pixels wide, column 1: index 9. RGB keeps red in its low byte, but the
  // snapshot has it on top, hence 0x010203.
  EXPECT_EQ(image.pixels[2 * 4 + 1], 0x010203u);
  DestroyWindow(hwnd);
}

TEST_F(GfxWindowTest, WindowsOfAnEndedThreadAreGone) {
  HWND hwnd = 0;
  // The handle outlives the thread that created the window. It was valid when returned, but the
  // window is destroyed as its thread ends.
  std::thread([&] { hwnd = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 4, 4, 0); }).join();
  ASSERT_NE(hwnd, 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  WindowImage image;
  EXPECT_FALSE(SnapshotWindow(hwnd, &image));
}

}  // namespace
}  // namespace ks::win
