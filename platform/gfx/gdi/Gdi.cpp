// Device contexts, drawing objects and the drawing calls.
//
// Locking: `handles().mutex` guards the handle table (objects and contexts)
// and is never held while drawing. A context belongs to one thread at a
// time and takes no lock of its own; drawing takes the target's lock (a
// window's pixel lock, a bitmap's lock) for one call. A blit between two
// targets takes both locks in address order. Text resolves its font
// (`FontLibrary`'s lock) before locking the target and takes the font's own
// lock inside the target's while drawing.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/gdi/DrawTarget.h"
#include "platform/gfx/gdi/FontLibrary.h"
#include "platform/gfx/gdi/FontRequest.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/WindowState.h"

namespace ks::win {
namespace gdi {
namespace {

// Smaller values stay free for the system colour numbers that `brushOrSysColor` accepts in place
// of a brush handle.
constexpr std::uint32_t kFirstHandle = 0x10000;
constexpr std::uint32_t kLastHandle = 0x7FFFFFFF;
constexpr int kScreenDpi = 96;
// Limits each side of a DIB section. At 32 bits the largest one takes 65536 bytes a row for 16384
// rows, which is 1 GiB.
constexpr int kMaxBitmapSide = 16384;

// Pixels shared by the object table and the contexts that select the bitmap; `mutex` is held while
// a canvas points into `memory`. `stride` is a positive byte count, and `topDown` alone tells the
// row order. The defaults make a valid 1 x 1 bitmap of one 32-bit pixel.
struct Bitmap {
  std::mutex mutex;
  int width = 1;
  int height = 1;
  int bitCount = 32;
  std::ptrdiff_t stride = 4;
  bool topDown = true;
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(4, 0);
  std::vector<std::uint32_t> palette;  // empty: grey levels
};

enum class Kind { Pen, Brush, Font, Bitmap };

// One struct serves all kinds, and just the fields that belong to `kind` mean anything. An object
// is filled in before it enters the table and not changed afterwards, so contexts read it without
// a lock; a bitmap's pixels are the exception and have their own mutex.
struct GdiObject {
  Kind kind;
  int penStyle = PS_SOLID;
  int penWidth = 1;
  COLORREF color = 0;
  bool nullBrush = false;
  FontRequest font;
  std::shared_ptr<Bitmap> bitmap;
};

// The memory of a selected bitmap.
class BitmapTarget final : public DrawTarget {
 public:
  explicit BitmapTarget(std::shared_ptr<Bitmap> b) : bitmap_(std::move(b)) {}
  bool lock(Canvas& c) override {
    bitmap_->mutex.lock();
    Bitmap& b = *bitmap_;
    c.width = b.width;
    c.height = b.height;
    c.bitCount = b.bitCount;
    // A bottom-up bitmap is walked backwards so that canvas row 0 is still the top of the picture.
    // With 3 rows of 8 bytes, `top` points at offset 16 and the pitch is -8, which puts row 2 at
    // offset 0.
    c.pitch = b.topDown ? b.stride : -b.stride;
    c.top = b.topDown ? b.memory.data() : b.memory.data() + b.stride * (b.height - 1);
    c.palette = b.palette.empty() ? nullptr : b.palette.data();
    c.paletteSize = static_cast<int>(b.palette.size());
    c.clipToBounds();
    return true;
  }
  void unlock(bool) override { bitmap_->mutex.unlock(); }
  // The bitmap, not this target: each selection makes a new BitmapTarget, and two contexts holding
  // the same bitmap must compare equal, or a blit between them would lock one mutex twice.
  const void* identity() const override { return bitmap_.get(); }

 private:
  std::shared_ptr<Bitmap> bitmap_;
};

// A window's client pixels; nothing once the window is gone.
class WindowTarget final : public DrawTarget {
 public:
  explicit WindowTarget(std::shared_ptr<gfx::WindowState> w) : window_(std::move(w)) {}
  bool lock(Canvas& c) override {
    gfx::FrameBuffer& f = window_->frame;
    f.mutex.lock();
    // Size and pixel pointer are read under the frame's mutex, so they belong together for as long
    // as the canvas is in use.
    c.width = f.width;
    c.height = f.height;
    c.bitCount = 32;
    c.pitch = static_cast<std::ptrdiff_t>(f.width) * 4;
    c.top = reinterpret_cast<std::uint8_t*>(f.pixels.data());
    c.palette = nullptr;
    c.clipToBounds();
    return true;
  }
  void unlock(bool changed) override {
    window_->frame.mutex.unlock();
    // Comes after the mutex is released, so the notification runs without the pixel lock. A target
    // that was just read passes false and reports nothing.
    if (changed) gfx::notePixelsChanged(*window_);
  }
  const void* identity() const override { return window_.get(); }

 private:
  std::shared_ptr<gfx::WindowState> window_;
};

// The state a drawing call reads. Each selected object is kept twice: the shared pointer is what
// drawing uses and keeps the object alive after DeleteObject, while the handle is what
// SelectObject gives back as the previous selection.
struct DeviceContext {
  std::shared_ptr<DrawTarget> target;  // null: the screen context
  HWND hwnd = 0;
  bool memory = false;
  std::shared_ptr<GdiObject> pen, brush, font, bitmap;
  HGDIOBJ penHandle = 0, brushHandle = 0, fontHandle = 0, bitmapHandle = 0;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int fillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = TA_LEFT | TA_TOP;
  POINT position;
};

// A table slot holds either an object or a context, with the other pointer null. Both kinds share
// one range of numbers, so looking up a context handle as an object yields null, and the reverse.
struct Entry {
  std::shared_ptr<GdiObject> object;
  std::shared_ptr<DeviceContext> dc;
  bool stock = false;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Entry> entries;
  std::uint32_t last = kFirstHandle + 32;  // the stock objects sit below
};

HandleTable& handles() {
  static HandleTable* t = new HandleTable;  // never destroyed: handles may outlive statics
  return *t;
}

// Stores the entry under the next free number. The first handle given out is 0x10021; after
// 0x7FFFFFFF the search goes back to 0x10020 and steps over numbers still in use, so a live handle
// is never given out twice.
std::uint32_t addEntry(Entry e) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  do {
    t.last = t.last >= kLastHandle ? kFirstHandle + 32 : t.last + 1;
  } while (t.entries.count(t.last));
  t.entries.emplace(t.last, std::move(e));
  return t.last;
}

std::shared_ptr<GdiObject> makeObject(Kind kind) {
  auto o = std::make_shared<GdiObject>();
  o->kind = kind;
  return o;
}

// The caller holds `t.mutex`. The `stock` flag is what makes DeleteObject leave the entry in
// place.
void addStock(HandleTable& t, int index, std::shared_ptr<GdiObject> o) {
  t.entries[kFirstHandle + static_cast<std::uint32_t>(index)] = Entry{std::move(o), nullptr, true};
}

// Stock objects live at kFirstHandle + their index.
void ensureStock() {
  // Fills the table directly through `addStock`. Calling `findObject` in here would enter the same
  // once_flag again, and `addEntry` would lock the table's mutex a second time.
  static std::once_flag once;
  std::call_once(once, [] {
    HandleTable& t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    const COLORREF greys[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                              RGB(64, 64, 64), RGB(0, 0, 0)};
    // The brush indices run from white (0) to black (4), so `greys` has to list its five colours
    // in that order.
    for (int i = 0; i <= BLACK_BRUSH; ++i) {
      auto b = makeObject(Kind::Brush);
      b->color = greys[i];
      addStock(t, i, b);
    }
    auto nb = makeObject(Kind::Brush);
    nb->nullBrush = true;
    addStock(t, NULL_BRUSH, nb);
    for (int i : {WHITE_PEN, BLACK_PEN, NULL_PEN}) {
      auto p = makeObject(Kind::Pen);
      p->color = i == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
      p->penStyle = i == NULL_PEN ? PS_NULL : PS_SOLID;
      addStock(t, i, p);
    }
    for (int i : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto f = makeObject(Kind::Font);
      LOGFONTW lf;
      // Negative heights ask for a character height: 14 pixels, bold, for the system font and 11
      // for the others. The family is set after `fontRequestOf`, which would otherwise replace it
      // with the face name in `lf`.
      lf.lfHeight = i == SYSTEM_FONT ? -14 : -11;
      lf.lfWeight = i == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      f->font = fontRequestOf(lf);
      f->font.family = i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT ? kFixedPitchFamily : kProportionalFamily;
      addStock(t, i, f);
    }
    auto bm = makeObject(Kind::Bitmap);
    bm->bitmap = std::make_shared<Bitmap>();
    addStock(t, 21, bm);  // the 1 x 1 bitmap of a fresh memory context
  });
}

constexpr HGDIOBJ stockHandle(int index) { return kFirstHandle + static_cast<std::uint32_t>(index); }
constexpr HGDIOBJ kDefaultBitmap = kFirstHandle + 21;

// Returns a shared pointer, so the object outlives a DeleteObject made while the caller is still
// using it. Null when the handle is unknown or names a context.
std::shared_ptr<GdiObject> findObject(HGDIOBJ h) {
  ensureStock();
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(h);
  return it == t.entries.end() ? nullptr : it->second.object;
}

// The table's lock covers just the lookup. The shared pointer then keeps the context and its
// target alive for the rest of the call, even if the handle is deleted meanwhile.
std::shared_ptr<DeviceContext> findDC(HDC h) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(h);
  return it == t.entries.end() ? nullptr : it->second.dc;
}

// Gives a new context its initial pen, brush and font, then registers it. The lookups come before
// `addEntry` because each of these calls takes the table's mutex for itself.
HDC addDC(std::shared_ptr<DeviceContext> dc) {
  ensureStock();
  dc->pen = findObject(stockHandle(BLACK_PEN));
  dc->penHandle = stockHandle(BLACK_PEN);
  dc->brush = findObject(stockHandle(WHITE_BRUSH));
  dc->brushHandle = stockHandle(WHITE_BRUSH);
  dc->font = findObject(stockHandle(SYSTEM_FONT));
  dc->fontHandle = stockHandle(SYSTEM_FONT);
  return addEntry(Entry{nullptr, std::move(dc), false});
}

// A system colour (index + 1) where a brush is expected.
std::shared_ptr<GdiObject> brushOrSysColor(HBRUSH h) {
  // A value of 6 means system colour 5. The brush made here is not put in the table, so it lives
  // no longer than the caller's pointer and needs no DeleteObject.
  if (h > 0 && h < kFirstHandle) {
    auto b = makeObject(Kind::Brush);
    b->color = GetSysColor(static_cast<int>(h) - 1);
    return b;
  }
  auto o = findObject(h);
  return o && o->kind == Kind::Brush ? o : nullptr;
}

// Runs `draw(dc, canvas)` with the context's target locked. Drawing on the
// screen context does nothing and succeeds.
template <typename Draw>
BOOL drawOn(HDC hdc, Draw draw) {
  auto dc = findDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!dc->target) return 1;
  Canvas c;
  // A target that refuses the lock holds nothing, so `unlock` must not follow. `draw` runs with
  // the lock held and must not lock the same target again, which is why text is resolved and
  // measured beforehand.
  if (!dc->target->lock(c)) return 0;
  draw(*dc, c);
  dc->target->unlock(true);
  return 1;
}

// A null pen or brush is a real selected object that paints nothing; callers check here before
// they read its colour.
bool penVisible(const DeviceContext& dc) { return dc.pen && dc.pen->penStyle != PS_NULL; }
bool brushVisible(const DeviceContext& dc) { return dc.brush && !dc.brush->nullBrush; }

// Paints the outline as four filled strips: top, bottom, then the two sides. The caller makes sure
// that `r` is not empty and that a visible pen is selected.
void strokeRectangle(DeviceContext& dc, Canvas& c, RECT r) {
  const std::uint32_t v = colorToNative(c, dc.pen->color);
  const int w = std::max(dc.pen->penWidth, 1);
  // The pen is centred on the outline from (left, top) to (right-1, bottom-1).
  const int lo = dc.pen->penStyle == PS_INSIDEFRAME ? 0 : w / 2;
  // With left 10, right 20 and a solid pen 3 wide, lo is 1, x0 is 9 and x1 is 18. The left strip
  // covers columns 9 to 11 and the right one 18 to 20, centred on columns 10 and 19.
  const int x0 = r.left - lo, x1 = r.right - 1 - lo;
  const int y0 = r.top - lo, y1 = r.bottom - 1 - lo;
  fillRect(c, RECT{x0, y0, x1 + w, y0 + w}, v, dc.rop2);
  // A rectangle one pixel high has both edges on the same row. Painting it twice would cancel out
  // under a mode such as R2_XORPEN.
  if (y1 > y0) fillRect(c, RECT{x0, y1, x1 + w, y1 + w}, v, dc.rop2);
  // The sides fill just the rows between the two horizontal strips, so the corners are not painted
  // a second time.
  const int midTop = y0 + w, midBottom = y1;
  if (midBottom > midTop) {
    fillRect(c, RECT{x0, midTop, x0 + w, midBottom}, v, dc.rop2);
    // When a narrow rectangle makes the sides overlap, the right one starts where the left one
    // ends, so again no pixel is combined twice.
    if (x1 > x0) fillRect(c, RECT{std::max(x1, x0 + w), midTop, x1 + w, midBottom}, v, dc.rop2);
  }
}

// Joins each point to the next with the pen's colour and width; `closed` adds the edge from the
// last point back to the first. Fewer than two points draw nothing.
void strokePath(DeviceContext& dc, Canvas& c, const POINT* pts, int count, bool closed) {
  const std::uint32_t v = colorToNative(c, dc.pen->color);
  for (int i = 0; i + 1 < count; ++i) drawLine(c, pts[i], pts[i + 1], dc.pen->penWidth, v, dc.rop2);
  if (closed && count > 1) drawLine(c, pts[count - 1], pts[0], dc.pen->penWidth, v, dc.rop2);
}

// A negative count means the text runs up to its terminating zero. Otherwise exactly `count` units
// are taken, zeros included, so the caller must really have that many. A null pointer gives empty
// text.
std::u16string_view textOf(const char16_t* text, int count) {
  if (!text) return {};
  if (count < 0) return std::u16string_view(text);
  return std::u16string_view(text, static_cast<std::size_t>(count));
}

// Takes the font library's lock, so callers use it before they lock a target. The returned pointer
// keeps the font valid after the library forgets it.
std::shared_ptr<const TextFont> fontOf(const DeviceContext& dc) {
  return FontLibrary::fontFor(dc.font ? dc.font->font : FontRequest{});
}

// `width`: the run's extent in `f`.
void drawTextRun(DeviceContext& dc, Canvas& c, int x, int top, std::u32string_view chars, const TextFont& f,
                 int width) {
  // The background box is as wide as the run and as high as the font, and it goes down first so
  // that the glyphs land on it. It is a plain copy: the context's `rop2` has no effect on text.
  if (dc.bkMode == OPAQUE)
    fillRect(c, RECT{x, top, x + width, top + f.height()}, colorToNative(c, dc.bkColor), R2_COPYPEN);
  f.draw(c, x, top, chars, dc.textColor);
}

// Text after prefix handling: "&x" shows x, "&&" shows "&".
std::u16string withoutPrefixes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Steps over the ampersand and keeps what follows, so "a&&b" gives "a&b". The length check
    // keeps a single ampersand at the very end from reading past the text; that one is dropped.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Splits the text into the lines to be drawn: prefixes go first, then line breaks, then tabs, then
// wrapping. The result has at least one line, so empty text still measures one line high.
// DT_SINGLELINE removes line breaks instead of splitting at them.
std::vector<std::u32string> layoutLines(std::u16string_view text, UINT format, int maxWidth,
                                        const TextFont& f) {
  std::u16string t = (format & DT_NOPREFIX) ? std::u16string(text) : withoutPrefixes(text);
  std::u32string all = charactersOf(t);
  std::vector<std::u32string> raw;
  if (format & DT_SINGLELINE) {
    std::u32string line;
    for (char32_t ch : all)
      if (ch != U'\r' && ch != U'\n') line.push_back(ch);
    raw.push_back(line);
  } else {
    std::u32string line;
    for (char32_t ch : all) {
      if (ch == U'\r') continue;
      if (ch == U'\n') {
        raw.push_back(line);
        line.clear();
      } else {
        line.push_back(ch);
      }
    }
    // The last line has no newline after it. Text that ends in a newline therefore gives one more,
    // empty line.
    raw.push_back(line);
  }
  for (auto& line : raw) {
    std::u32string expanded;
    for (char32_t ch : line) {
      if (ch == U'\t') {
        // Tab stops are counted in characters, eight apart: after "ab" a tab adds 6 spaces and the
        // next character lands in column 8. Without DT_EXPANDTABS a tab becomes one space.
        const std::size_t n = (format & DT_EXPANDTABS) ? 8 - expanded.size() % 8 : 1;
        expanded.append(n, U' ');
      } else {
        expanded.push_back(ch);
      }
    }
    line.swap(expanded);
  }
  // Without a positive width there is nothing to wrap to, so the lines are returned unwrapped.
  if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE) || maxWidth <= 0) return raw;
  std::vector<std::u32string> out;
  std::vector<int> advance;
  for (const auto& line : raw) {
    advance.clear();
    // Wrapping indexes `advance` by character position, so it needs one entry per character of
    // this line; it is cleared first because `advances` appends.
    f.advances(line, advance);
    std::size_t pos = 0;
    do {
      // The characters from pos that fit in the line; at least one.
      std::size_t fit = pos;
      // Taking at least one character, however wide, keeps `fit` ahead of `pos`, so a very narrow
      // box cannot stop the loop from moving on.
      for (long long w = 0; fit < line.size() && (fit == pos || w + advance[fit] <= maxWidth); ++fit)
        w += advance[fit];
      if (fit == line.size()) {
        out.push_back(line.substr(pos));
        break;
      }
      // Break at the last space that fits; a word longer than a line stays whole.
      std::size_t cut = line.rfind(U' ', fit);
      // The search includes the character at `fit`, so a space just past the edge still counts:
      // "ab cd" at 10 pixels each in 20 pixels breaks into "ab" and "cd". If the line has no space
      // since `pos`, the word runs on to the next space: "abcdef gh" in 30 pixels gives "abcdef"
      // and "gh".
      if (cut == std::u32string::npos || cut < pos) {
        cut = line.find(U' ', fit);
        if (cut == std::u32string::npos) {
          out.push_back(line.substr(pos));
          break;
        }
      }
      out.push_back(line.substr(pos, cut - pos));
      // The space at the break and those right after it belong to neither line, so the next line
      // starts with a word.
      pos = cut + 1;
      while (pos < line.size() && line[pos] == U' ') ++pos;
    } while (pos < line.size());
  }
  return out;
}

// Tells whether the result changes with the source bit. In a ternary code the source is bit 1 of
// the table index, so entries 2, 3, 6 and 7 are compared with 0, 1, 4 and 5. 0xCC (SRCCOPY)
// compares 0x33 with 0 and needs a source; 0xF0 (PATCOPY) compares 0x30 with 0x30 and does not.
bool ropUsesSource(std::uint8_t rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

// Locks one or two targets (once when they share memory), in address order.
struct LockedPair {
  Canvas dst, src;
  DrawTarget* d = nullptr;
  DrawTarget* s = nullptr;
  bool same = false;
  bool ok = false;
  LockedPair(DrawTarget* dt, DrawTarget* st) : d(dt), s(st) {
    // Two contexts may draw on the same bitmap or window. Its mutex is then locked once and both
    // canvases describe the same memory.
    same = s && s->identity() == d->identity();
    if (!s || same) {
      ok = d->lock(dst);
      src = dst;
      return;
    }
    // A fixed order keeps two threads that blit between the same pair in opposite directions from
    // each holding the lock the other waits for. `std::less` orders unrelated pointers, which a
    // plain `<` does not promise.
    const bool dFirst = std::less<const void*>()(d->identity(), s->identity());
    DrawTarget* first = dFirst ? d : s;
    DrawTarget* second = dFirst ? s : d;
    if (!first->lock(dFirst ? dst : src)) return;
    // When the second lock fails, the first is given back as unchanged, and `ok` stays false so
    // that the destructor releases nothing.
    if (!second->lock(dFirst ? src : dst)) {
      first->unlock(false);
      return;
    }
    ok = true;
  }
  ~LockedPair() {
    if (!ok) return;
    // The source goes first and counts as unchanged. By the time the destination reports its
    // change, neither lock is held.
    if (s && !same) s->unlock(false);
    d->unlock(true);
  }
};

// Shared by BitBlt and StretchBlt. The source context is looked up just when the operation needs
// one, so a pattern fill accepts any source handle. A destination without a target succeeds
// without drawing; a needed source without a target fails.
BOOL blit(HDC dest, RECT d, HDC source, RECT s, DWORD rop) {
  auto dd = findDC(dest);
  if (!dd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The ternary code is the third byte of the operation: SRCCOPY, 0x00CC0020, gives 0xCC.
  const auto code = static_cast<std::uint8_t>(rop >> 16);
  std::shared_ptr<DeviceContext> sd;
  if (ropUsesSource(code)) {
    sd = findDC(source);
    if (!sd) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if (!sd->target) return 0;
  }
  if (!dd->target) return 1;
  // With a null brush the pattern counts as white.
  const std::uint32_t pattern =
      brushVisible(*dd) ? colorToXrgb(dd->brush->color) : 0x00FFFFFFu;
  LockedPair locks(dd->target.get(), sd ? sd->target.get() : nullptr);
  if (!locks.ok) return 0;
  if (sd) {
    stretch(locks.dst, d, locks.src, s, code, pattern);
  } else {
    Canvas& c = locks.dst;
    // A negative width or height puts the edges in reverse order, so they are sorted before
    // clipping. x1 may still end up left of x0, and the row's size is then held at 0 instead of
    // wrapping round.
    const int x0 = std::max(std::min(d.left, d.right), c.clip.left);
    const int x1 = std::min(std::max(d.left, d.right), c.clip.right);
    const int y0 = std::max(std::min(d.top, d.bottom), c.clip.top);
    const int y1 = std::min(std::max(d.top, d.bottom), c.clip.bottom);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(std::max(0, x1 - x0)));
    for (int y = y0; y < y1 && x1 > x0; ++y) {
      readRow(c, y, x0, x1 - x0, row.data());
      // Combines the pattern with what is already there. The source argument can be 0 because
      // `ropUsesSource` has shown that the code ignores it.
      for (auto& px : row) px = applyRop3(code, pattern, 0, px);
      writeRow(c, y, x0, x1 - x0, row.data());
    }
  }
  return 1;
}

// The colour table of an 8-bit header: biClrUsed entries after the header.
// None is read when biClrUsed is 0, since callers hand over bare headers.
std::vector<std::uint32_t> paletteOf(const BITMAPINFO* bmi) {
  std::vector<std::uint32_t> out;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (h.biBitCount != 8 || h.biClrUsed == 0) return out;
  const auto* colors =
      reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(bmi) + h.biSize);
  // An 8-bit pixel can address 256 colours, so a larger count in the header reads no further.
  // Entries are turned into 0x00RRGGBB values.
  for (DWORD i = 0; i < std::min<DWORD>(h.biClrUsed, 256); ++i)
    out.push_back((std::uint32_t{colors[i].rgbRed} << 16) | (std::uint32_t{colors[i].rgbGreen} << 8) |
                  colors[i].rgbBlue);
  return out;
}

// A read-only canvas over caller memory described by a bitmap header.
bool canvasOfBits(const void* bits, const BITMAPINFO* bmi, Canvas& c, std::vector<std::uint32_t>& palette) {
  // Describes the caller's memory without copying it. The const_cast just fits the canvas type, so
  // nobody may write through this canvas. `c` also points into `palette`, which must outlive it
  // unchanged.
  if (!bits || !bmi) return false;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return false;
  if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32) return false;
  c.width = h.biWidth;
  c.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  c.bitCount = h.biBitCount;
  // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16.
  const std::ptrdiff_t stride = ((std::ptrdiff_t{h.biBitCount} / 8) * c.width + 3) / 4 * 4;
  auto* base = static_cast<std::uint8_t*>(const_cast<void*>(bits));
  // A positive height means that the bottom row is stored first, so the top of the picture is the
  // last row in memory and the pitch runs backwards.
  c.top = h.biHeight < 0 ? base : base + stride * (c.height - 1);
  c.pitch = h.biHeight < 0 ? stride : -stride;
  palette = paletteOf(bmi);
  if (!palette.empty()) {
    c.palette = palette.data();
    c.paletteSize = static_cast<int>(palette.size());
  }
  c.clipToBounds();
  return true;
}

}  // namespace

// Wraps a caller's own target in a context with the usual initial pen, brush and font. The caller
// ends it with DeleteDC; a null target would behave as the screen context.
HDC createTargetDC(std::shared_ptr<DrawTarget> target) {
  auto dc = std::make_shared<DeviceContext>();
  dc->target = std::move(target);
  return addDC(std::move(dc));
}

}  // namespace gdi

using gdi::DeviceContext;
using gdi::GdiObject;
using gdi::Kind;

// Makes a new context on each call, so settings do not carry over from an earlier one. Window 0
// leaves the target null, which is the screen context.
HDC GetDC(HWND hwnd) {
  auto dc = std::make_shared<DeviceContext>();
  if (hwnd != 0) {
    auto w = gfx::findWindow(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    dc->target = std::make_shared<gdi::WindowTarget>(std::move(w));
    dc->hwnd = hwnd;
  }
  return gdi::addDC(std::move(dc));
}

// Every context is its own table entry, so releasing one is the same as deleting it.
int ReleaseDC(HWND, HDC hdc) { return DeleteDC(hdc) ? 1 : 0; }

// A memory context starts on the stock 1 x 1 bitmap, which all fresh ones share. Callers select
// their own bitmap to get a useful drawing area.
HDC CreateCompatibleDC(HDC) {
  gdi::ensureStock();
  auto dc = std::make_shared<DeviceContext>();
  dc->memory = true;
  dc->bitmap = gdi::findObject(gdi::kDefaultBitmap);
  dc->bitmapHandle = gdi::kDefaultBitmap;
  dc->target = std::make_shared<gdi::BitmapTarget>(dc->bitmap->bitmap);
  return gdi::addDC(std::move(dc));
}

// Drops the table's reference; objects selected into the context lose one holder each. An object
// handle is refused here, just as DeleteObject refuses a context.
BOOL DeleteDC(HDC hdc) {
  gdi::HandleTable& t = gdi::handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(hdc);
  if (it == t.entries.end() || !it->second.dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  t.entries.erase(it);
  return 1;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = gdi::findDC(hdc);
  if (!dc) return 0;
  if (index == LOGPIXELSX || index == LOGPIXELSY) return gdi::kScreenDpi;
  // These values stand for the screen context. Any other target replaces them when `lock` fills in
  // the canvas, and it is unlocked as unchanged because nothing was drawn.
  gdi::Canvas c;
  c.width = 1920;
  c.height = 1080;
  c.bitCount = 32;
  if (dc->target && dc->target->lock(c)) dc->target->unlock(false);
  switch (index) {
    case HORZRES: return c.width;
    case VERTRES: return c.height;
    case BITSPIXEL: return c.bitCount;
    default: return 0;
  }
}

// Logical and device units are the same here, so the points stay as they are and just the
// arguments are checked.
BOOL DPtoLP(HDC hdc, POINT* points, int count) { return gdi::findDC(hdc) && (points || count == 0); }
BOOL LPtoDP(HDC hdc, POINT* points, int count) { return gdi::findDC(hdc) && (points || count == 0); }

HPEN CreatePen(int style, int width, COLORREF color) {
  auto o = gdi::makeObject(Kind::Pen);
  // Styles other than null and inside-frame, dashes among them, draw as solid lines. Width 0
  // becomes 1.
  o->penStyle = style == PS_NULL ? PS_NULL : (style == PS_INSIDEFRAME ? PS_INSIDEFRAME : PS_SOLID);
  o->penWidth = std::max(width, 1);
  o->color = color;
  return gdi::addEntry(gdi::Entry{std::move(o), nullptr, false});
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto o = gdi::makeObject(Kind::Brush);
  o->color = color;
  return gdi::addEntry(gdi::Entry{std::move(o), nullptr, false});
}

HGDIOBJ GetStockObject(int index) {
  gdi::ensureStock();
  // Index 21 holds the bitmap that memory contexts start with, which is not one of the stock
  // objects a caller may ask for here.
  return gdi::findObject(gdi::stockHandle(index)) && index != 21 ? gdi::stockHandle(index) : 0;
}

// Records the request and no more. The face is looked up when text is first measured or drawn with
// it, so an unknown family does not fail here.
HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return 0;
  auto o = gdi::makeObject(Kind::Font);
  o->font = gdi::fontRequestOf(*lf);
  return gdi::addEntry(gdi::Entry{std::move(o), nullptr, false});
}

// The object's kind decides which selection it replaces. The previous handle is returned so that
// the caller can put it back later.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  auto dc = gdi::findDC(hdc);
  auto o = gdi::findObject(obj);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  HGDIOBJ prev = 0;
  switch (o->kind) {
    case Kind::Pen:
      prev = dc->penHandle;
      dc->pen = o;
      dc->penHandle = obj;
      break;
    case Kind::Brush:
      prev = dc->brushHandle;
      dc->brush = o;
      dc->brushHandle = obj;
      break;
    case Kind::Font:
      prev = dc->fontHandle;
      dc->font = o;
      dc->fontHandle = obj;
      break;
    case Kind::Bitmap:
      // Window and screen contexts refuse a bitmap, since it would replace their drawing target.
      if (!dc->memory) return 0;
      prev = dc->bitmapHandle;
      dc->bitmap = o;
      dc->bitmapHandle = obj;
      // The new target holds its own reference to the bitmap, so drawing goes on working after the
      // bitmap's handle is deleted.
      dc->target = std::make_shared<gdi::BitmapTarget>(o->bitmap);
      break;
  }
  return prev;
}

BOOL DeleteObject(HGDIOBJ obj) {
  gdi::HandleTable& t = gdi::handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(obj);
  if (it == t.entries.end() || !it->second.object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Deleting a stock object succeeds and changes nothing. For others the handle is gone at once,
  // but contexts that have the object selected keep it until they select another or are deleted.
  if (!it->second.stock) t.entries.erase(it);
  return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT, void** bits, void*, DWORD) {
  // Cleared before any check, so the failure paths below leave the caller with null and not an old
  // pointer.
  if (bits) *bits = nullptr;
  if (!bmi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const WORD bpp = h.biBitCount;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      height <= 0 || h.biWidth > gdi::kMaxBitmapSide || height > gdi::kMaxBitmapSide ||
      (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto b = std::make_shared<gdi::Bitmap>();
  b->width = h.biWidth;
  b->height = height;
  b->bitCount = bpp;
  b->topDown = h.biHeight < 0;
  // Whole bytes per pixel, rounded up to four: 5 pixels at 8 bits give a stride of 8.
  b->stride = ((std::ptrdiff_t{bpp} / 8) * h.biWidth + 3) / 4 * 4;
  try {
    // Starts out all zero. The size is multiplied as size_t, and a failed allocation becomes an
    // error code instead of an exception passing through the call.
    b->memory.assign(static_cast<std::size_t>(b->stride) * height, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b->palette = gdi::paletteOf(bmi);
  // The caller draws straight into the bitmap's own buffer. The pointer stays good while the
  // handle exists or a context still has the bitmap selected.
  if (bits) *bits = b->memory.data();
  auto o = gdi::makeObject(Kind::Bitmap);
  o->bitmap = std::move(b);
  return gdi::addEntry(gdi::Entry{std::move(o), nullptr, false});
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biWidth = width;
  // A negative height in the header asks for top-down rows.
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biBitCount = 32;
  return CreateDIBSection(0, &bmi, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

// Each setter stores the value unchecked and returns the previous one. An unknown context returns
// 0 and leaves the last error as it was.
#define KS_DC_SETTER(Name, Type, field)                  \
  Type Name(HDC hdc, Type value) {                       \
    auto dc = gdi::findDC(hdc);                          \
    if (!dc) return 0;                                   \
    const Type prev = static_cast<Type>(dc->field);      \
    dc->field = value;                                   \
    return prev;                                         \
  }
KS_DC_SETTER(SetBkMode, int, bkMode)
KS_DC_SETTER(SetTextAlign, UINT, textAlign)
KS_DC_SETTER(SetROP2, int, rop2)
KS_DC_SETTER(SetPolyFillMode, int, fillMode)
KS_DC_SETTER(SetStretchBltMode, int, stretchMode)
#undef KS_DC_SETTER

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = gdi::findDC(hdc);
  // 0 would mean black, a valid previous colour, so failure has its own value.
  if (!dc) return CLR_INVALID;
  const COLORREF prev = dc->bkColor;
  dc->bkColor = color;
  return prev;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = gdi::findDC(hdc);
  if (!dc) return CLR_INVALID;
  const COLORREF prev = dc->textColor;
  dc->textColor = color;
  return prev;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = gdi::findDC(hdc);
  if (!dc) return 0;
  if (previous) *previous = dc->position;
  dc->position = POINT{x, y};
  return 1;
}

BOOL LineTo(HDC hdc, int x, int y) {
  return gdi::drawOn(hdc, [&](DeviceContext& dc, gdi::Canvas& c) {
    const POINT to{x, y};
    if (gdi::penVisible(dc)) {
      const POINT pts[2] = {dc.position, to};
      gdi::strokePath(dc, c, pts, 2, false);
    }
    // The position moves even when a null pen draws nothing, so a chain of LineTo calls keeps its
    // shape.
    dc.position = to;
  });
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return 0;
  return gdi::drawOn(hdc, [&](DeviceContext& dc, gdi::Canvas& c) {
    if (gdi::penVisible(dc)) gdi::strokePath(dc, c, points, count, false);
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  // Corners may come in any order; sorting them first lets the filling and stroking below assume
  // left <= right and top <= bottom.
  RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  return gdi::drawOn(hdc, [&](DeviceContext& dc, gdi::Canvas& c) {
    const bool pen = gdi::penVisible(dc);
    // The fill goes first and the outline over it. For 10 to 20, a pen leaves columns 11 to 18 to
    // the brush; without one it fills 10 to 18.
    if (gdi::brushVisible(dc)) {
      // Without a pen the filled area is one pixel smaller each way.
      const RECT inner = pen ? RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}
                             : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
      gdi::fillRect(c, inner, gdi::colorToNative(c, dc.brush->color), dc.rop2);
    }
    if (pen && r.right > r.left && r.bottom > r.top) gdi::strokeRectangle(dc, c, r);
  });
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return 0;
  return gdi::drawOn(hdc, [&](DeviceContext& dc, gdi::Canvas& c) {
    // Filled before it is outlined, so the pen's edge stays visible on top of the brush.
    if (gdi::brushVisible(dc))
      gdi::fillPolygon(c, points, count, dc.fillMode == WINDING, gdi::colorToNative(c, dc.brush->color),
                       dc.rop2);
    if (gdi::penVisible(dc)) gdi::strokePath(dc, c, points, count, true);
  });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto b = gdi::brushOrSysColor(brush);
  if (!rect || !b) return 0;
  return gdi::drawOn(hdc, [&](DeviceContext&, gdi::Canvas& c) {
    // Uses the given brush and a plain copy, not the context's own brush or `rop2`. A null brush
    // paints nothing but still counts as success.
    if (!b->nullBrush) gdi::fillRect(c, *rect, gdi::colorToNative(c, b->color), R2_COPYPEN);
  });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto b = gdi::brushOrSysColor(brush);
  if (!rect || !b) return 0;
  return gdi::drawOn(hdc, [&](DeviceContext&, gdi::Canvas& c) {
    if (b->nullBrush || IsRectEmpty(*rect)) return;
    const std::uint32_t v = gdi::colorToNative(c, b->color);
    const RECT& r = *rect;
    // The frame is one pixel thick and lies inside the rectangle. Top and bottom take the full
    // width; the sides leave out those two rows.
    gdi::fillRect(c, RECT{r.left, r.top, r.right, r.top + 1}, v, R2_COPYPEN);
    gdi::fillRect(c, RECT{r.left, r.bottom - 1, r.right, r.bottom}, v, R2_COPYPEN);
    gdi::fillRect(c, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, v, R2_COPYPEN);
    gdi::fillRect(c, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, v, R2_COPYPEN);
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  COLORREF result = CLR_INVALID;
  gdi::drawOn(hdc, [&](DeviceContext&, gdi::Canvas& c) {
    // Outside the target, and on the screen context, where this code does not run, the result
    // stays CLR_INVALID.
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    gdi::fillSpan(c, y, x, x + 1, gdi::colorToNative(c, color), R2_COPYPEN);
    std::uint32_t v;
    // Read back so that the caller gets the colour the target really holds; 16 bits or a palette
    // may not store the one asked for.
    gdi::readRow(c, y, x, 1, &v);
    result = RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
  });
  return result;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  COLORREF result = CLR_INVALID;
  gdi::drawOn(hdc, [&](DeviceContext&, gdi::Canvas& c) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    std::uint32_t v;
    gdi::readRow(c, y, x, 1, &v);
    // The row value has red in bits 16 to 23, while a COLORREF has it in the lowest byte, so the
    // channels are taken apart and put together again.
    result = RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
  });
  return result;
}

BOOL GetTextExtentPoint32W(HDC hdc, const char16_t* text, int count, SIZE* size) {
  auto dc = gdi::findDC(hdc);
  if (!dc || !size) return 0;
  const auto f = gdi::fontOf(*dc);
  // Needs just the context's font, so no target is locked. Empty text still reports the font's
  // height.
  size->cx = f->width(gdi::charactersOf(gdi::textOf(text, count)));
  size->cy = f->height();
  return 1;
}

BOOL TextOutW(HDC hdc, int x, int y, const char16_t* text, int count) {
  const std::u32string chars = gdi::charactersOf(gdi::textOf(text, count));
  // Resolved and measured before the target is locked, which holds the lock
  // no longer than drawing takes.
  const auto context = gdi::findDC(hdc);
  // `f` is null just when the context is unknown, and `drawOn` then fails before it runs the code
  // that uses it.
  const auto f = context ? gdi::fontOf(*context) : nullptr;
  const int width = f ? f->width(chars) : 0;
  return gdi::drawOn(hdc, [&](DeviceContext& dc, gdi::Canvas& c) {
    const bool useCp = (dc.textAlign & TA_UPDATECP) != 0;
    // With TA_UPDATECP the x and y arguments are ignored and the text starts from the current
    // position.
    if (useCp) {
      x = dc.position.x;
      y = dc.position.y;
    }
    int left = x;
    // TA_CENTER includes the TA_RIGHT bit and TA_BASELINE the TA_BOTTOM bit, so the wider value
    // has to be compared whole and first.
    if ((dc.textAlign & TA_CENTER) == TA_CENTER)
      left = x - width / 2;
    else if (dc.textAlign & TA_RIGHT)
      left = x - width;
    int top = y;
    if ((dc.textAlign & TA_BASELINE) == TA_BASELINE)
      top = y - f->ascent();
    else if (dc.textAlign & TA_BOTTOM)
      top = y - f->height();
    gdi::drawTextRun(dc, c, left, top, chars, *f, width);
    // Lets runs follow one another: at x 100 and width 30, left-aligned text moves the position to
    // 130, and right-aligned text moves it to 70.
    if (useCp) dc.position.x = (dc.textAlign & TA_RIGHT) ? left : left + width;
  });
}

int DrawTextW(HDC hdc, const char16_t* text, int count, RECT* rect, UINT format) {
  auto dc = gdi::findDC(hdc);
  if (!dc || !rect) return 0;
  const auto f = gdi::fontOf(*dc);
  // Layout and widths are settled before the target is locked, and the same lines serve for
  // measuring and drawing, so DT_CALCRECT agrees with what is drawn.
  const auto lines = gdi::layoutLines(gdi::textOf(text, count), format, rect->right - rect->left, *f);
  std::vector<int> widths;
  for (const auto& l : lines) widths.push_back(f->width(l));
  const int lineHeight = f->height();
  const int total = lineHeight * static_cast<int>(lines.size());
  // Measures without drawing: left and top stay, right and bottom move to fit the widest line and
  // all rows.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (int w : widths) widest = std::max(widest, w);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int top = rect->top;
  // Vertical alignment applies to single-line text; several lines start at the top. Centring a
  // 14-pixel line in a box 30 high puts it 8 pixels down. A line taller than the box starts above
  // it.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM)
      top = rect->bottom - lineHeight;
  }
  const RECT box = *rect;
  const BOOL ok = gdi::drawOn(hdc, [&](DeviceContext& d, gdi::Canvas& c) {
    // Narrows the clip of this call's canvas, so nothing has to be restored afterwards. The box
    // can shrink the clip but not widen it.
    if (!(format & DT_NOCLIP)) {
      c.clip.left = std::max(c.clip.left, box.left);
      c.clip.top = std::max(c.clip.top, box.top);
      c.clip.right = std::min(c.clip.right, box.right);
      c.clip.bottom = std::min(c.clip.bottom, box.bottom);
    }
    int y = top;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& line = lines[i];
      const int width = widths[i];
      // Each line is aligned by its own width: a 40-pixel line centred in a 100-pixel box starts
      // 30 pixels in.
      int x = box.left;
      if (format & DT_CENTER)
        x = box.left + (box.right - box.left - width) / 2;
      else if (format & DT_RIGHT)
        x = box.right - width;
      gdi::drawTextRun(d, c, x, y, line, *f, width);
      y += lineHeight;
    }
  });
  return ok ? total : 0;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // Both rectangles get the same size, so the picture is not scaled.
  return gdi::blit(dest, RECT{x, y, x + width, y + height}, src,
                   RECT{srcX, srcY, srcX + width, srcY + height}, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop) {
  return gdi::blit(dest, RECT{x, y, x + width, y + height}, src,
                   RECT{srcX, srcY, srcX + srcWidth, srcY + srcHeight}, rop);
}

int StretchDIBits(HDC dest, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* bmi, UINT, DWORD rop) {
  gdi::Canvas src;
  std::vector<std::uint32_t> palette;
  if (!gdi::canvasOfBits(bits, bmi, src, palette)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A bottom-up picture counts source rows from its bottom edge.
  const int top = bmi->bmiHeader.biHeight > 0 ? src.height - srcY - srcHeight : srcY;
  // The canvas counts rows from the top of the picture. For a bottom-up picture 100 rows high,
  // srcY 10 and srcHeight 20 become rows 70 to 90.
  const RECT s{srcX, top, srcX + srcWidth, top + srcHeight};
  auto dd = gdi::findDC(dest);
  if (!dd) return 0;
  if (!dd->target) return srcHeight;
  gdi::Canvas d;
  // Just the destination is locked; the source is the caller's memory, which must stay unchanged
  // during the call.
  if (!dd->target->lock(d)) return 0;
  const std::uint32_t pattern = gdi::brushVisible(*dd) ? gdi::colorToXrgb(dd->brush->color) : 0x00FFFFFFu;
  gdi::stretch(d, RECT{x, y, x + width, y + height}, src, s, static_cast<std::uint8_t>(rop >> 16), pattern);
  dd->target->unlock(true);
  return std::abs(srcHeight);
}

}  // namespace ks::win
