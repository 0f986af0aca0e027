/*
 * Decodes baseline JPEG data in two stages. HeaderReader walks the markers up to the scan, raises
 * an assertion on what it does not accept, and stores size, component count and sampling in the
 * Decompressor; then the system library's decoder reads the same bytes again from the start and
 * writes the pixels. A handle comes from tjInitDecompress and ends in tjDestroy, and both stages
 * go through it. The processor type and the last error text are shared by the whole process, so
 * the first is atomic and the second is guarded by a mutex.
 */
#include "mediafoundation/tjipp/TurboJpeg.h"

#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kscore/base/AssertionException.h"

namespace ks::tjipp {

// The instance behind a handle: what the last header said, and the
// library decoder that turns the checked scan into pixels.
struct Decompressor {
  bool initialised = false;
  ::tjhandle engine = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  int sampling = 0;  // 0x11, 0x21 or 0x22 of the first component
};

namespace {

// Each header part that read() meets adds its weight to a running total, which sos() compares with
// one of the two totals below. It is a sum and not a set of bits, so a repeated part counts again:
// a colour picture that sends quantisation table 0 twice reaches 257 and is turned down.
constexpr int kWeightApp0 = 1;
constexpr int kWeightDqt0 = 2;
constexpr int kWeightDqt1 = 4;
constexpr int kWeightDhtDc0 = 8;
constexpr int kWeightDhtAc0 = 16;
constexpr int kWeightDhtDc1 = 32;
constexpr int kWeightDhtAc1 = 64;
constexpr int kWeightSof = 128;
constexpr int kColourTotal = 255;
// 1 + 2 + 8 + 16 + 128: the JFIF segment, quantisation table 0, the first DC and AC Huffman tables
// and the frame header. A grey picture that also carries the second tables exceeds this and fails.
constexpr int kGreyTotal = 155;

// -1 means not chosen yet. tjInitDecompress relies on that value to fill it in once, and cpuType()
// turns it into 0 for callers.
std::atomic<int> gCpuType{-1};
std::mutex gErrorMutex;
std::string gLastError = "No error";

// Only null handles and failed allocations come through here. The assertion paths leave gLastError
// as it was. Text beyond the buffer is cut by snprintf.
void setError(int line, const char* text) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d: %s", line, text);
  std::lock_guard lock(gErrorMutex);
  gLastError = buf;
}

bool verbose() {
  const char* v = std::getenv("VGL_VERBOSE");
  return v && v[0] == '1';
}

int detectCpuType() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse3")) return 32;
  if (__builtin_cpu_supports("sse2")) return 6;
  if (__builtin_cpu_supports("sse")) return 5;
  if (__builtin_cpu_supports("mmx")) return 4;
  return 0;
}

// When several force flags are set, the last test that matches wins, so TJ_FORCEMMX with
// TJ_FORCESSE2 gives 6. Without a force flag the stored type stays. exchange() returns the
// previous value, which keeps the message to real changes.
void forceCpuType(int flags) {
  int forced = -1;
  if (flags & TJ_FORCEMMX) forced = 4;
  if (flags & TJ_FORCESSE) forced = 5;
  if (flags & TJ_FORCESSE2) forced = 6;
  if (flags & TJ_FORCESSE3) forced = 32;
  if (forced < 0 || gCpuType.exchange(forced) == forced) return;
  if (verbose()) std::fprintf(stderr, "[TurboJPEG] Forcing CPU type to %d\n", forced);
}

[[noreturn]] void bitstreamError() { KS_FAIL("0 && (\"JPEG bitstream error\")"); }
[[noreturn]] void endOfImage() { KS_FAIL("0 && (\"Unexpected end of image\")"); }

// Reads the headers up to the first byte of entropy-coded data, checking
// them as the codec requires. An expected size of 0 takes the picture's.
class HeaderReader {
 public:
  HeaderReader(const std::uint8_t* data, std::size_t size) : d_(data), n_(size) {}

  // The start marker must be the first two bytes. After that the loop ends in one of two ways:
  // sos() accepts the headers, or a check raises.
  void read(Decompressor& dec, int expectedWidth, int expectedHeight) {
    if (n_ < 2) endOfImage();
    if (d_[0] != 0xFF || d_[1] != 0xD8) bitstreamError();
    std::size_t pos = 2;
    int total = 0;
    for (;;) {
      pos = nextMarker(pos);
      const std::uint8_t marker = d_[pos + 1];
      const std::size_t seg = pos + 2;
      switch (marker) {
        case 0xE0: total += app0(seg); break;
        case 0xDB: total += dqt(seg); break;
        case 0xC4: total += dht(seg); break;
        case 0xC0: total += sof(seg, dec, expectedWidth, expectedHeight); break;
        case 0xDA: sos(seg, dec, total); return;
        default: pos += 2; continue;  // passed over by the scan
      }
      // Reached only by the segments handled above; the default case continues the loop without
      // reading a length. The length counts its own two bytes but not the marker, hence the
      // addition to seg and not to pos.
      pos = seg + length(seg);
    }
  }

 private:
  // FF 00 is a stuffed data byte and FF FF is fill, so neither counts as a marker. In FF FF DB the
  // first FF is stepped over and the second one is returned.
  std::size_t nextMarker(std::size_t pos) const {
    for (; pos + 1 < n_; ++pos)
      if (d_[pos] == 0xFF && d_[pos + 1] != 0x00 && d_[pos + 1] != 0xFF) return pos;
    endOfImage();
  }
  // The segment's length field, with the whole segment inside the data.
  std::size_t length(std::size_t seg) const {
    if (seg + 2 > n_) endOfImage();
    // Big-endian, and it includes these two bytes: 00 43 is 67, which leaves 65 bytes of content.
    // A value below 2 could not even cover the field itself.
    const std::size_t len = std::size_t{d_[seg]} << 8 | d_[seg + 1];
    if (len < 2) bitstreamError();
    if (seg + len > n_) endOfImage();
    return len;
  }
  int app0(std::size_t seg) const {
    const std::size_t len = length(seg);
    if (len < 8 || std::memcmp(d_ + seg + 2, "JFIF", 5) != 0) bitstreamError();
    return kWeightApp0;
  }
  int dqt(std::size_t seg) const {
    const std::size_t len = length(seg);
    // One table is an id byte and 64 values, so the segment holds 2 + 65 = 67 bytes for one table
    // and 132 for two. A length in between, such as 100, passes here and fails in the loop when
    // the second table does not fit.
    if (len < 67 || len > 132) bitstreamError();
    int weight = 0;
    for (std::size_t p = seg + 2; p < seg + len; p += 65) {
      if (p + 65 > seg + len) bitstreamError();
      if (d_[p] == 0) weight += kWeightDqt0;
      if (d_[p] == 1) weight += kWeightDqt1;
    }
    return weight;
  }
  int dht(std::size_t seg) const {
    const std::size_t len = length(seg);
    // The smallest table is an id byte and 16 counts, 2 + 17 = 19 with the length field. The
    // largest segment has four tables of 256 codes: 2 + 4 x 273 = 1094.
    if (len < 19 || len > 1094) bitstreamError();
    int weight = 0;
    for (std::size_t p = seg + 2; p < seg + len;) {
      if (p + 17 > seg + len) bitstreamError();
      std::size_t codes = 0;
      // The 16 counts say how many codes there are of each length, and their sum is the number of
      // symbol bytes that follow. It has to be checked before p moves on by it.
      for (int i = 1; i <= 16; ++i) codes += d_[p + i];
      if (codes > 256 || p + 17 + codes > seg + len) bitstreamError();
      switch (d_[p]) {
        case 0x00: weight += kWeightDhtDc0; break;
        case 0x10: weight += kWeightDhtAc0; break;
        case 0x01: weight += kWeightDhtDc1; break;
        case 0x11: weight += kWeightDhtAc1; break;
        default: break;
      }
      p += 17 + codes;
    }
    return weight;
  }
  // Works on the frame header: precision, height, width, component count, then three bytes per
  // component (id, sampling, quantisation table). The decoder's fields are written after the last
  // check, so a rejected frame header leaves them as they were.
  int sof(std::size_t seg, Decompressor& dec, int expectedWidth, int expectedHeight) const {
    const std::size_t len = length(seg);
    // 2 length bytes, 6 fixed bytes and one component of 3 make 11, enough to read everything up
    // to the first component. Three components need 17, which is checked once the count is known.
    if (len < 11) bitstreamError();
    const std::uint8_t* s = d_ + seg + 2;
    if (s[0] != 8) KS_FAIL("0 && (\"Only 8-bit-per-component JPEGs are supported\")");
    const int h = s[1] << 8 | s[2], w = s[3] << 8 | s[4];
    if (expectedHeight && h != expectedHeight) KS_FAIL("0 && (\"Height mismatch between JPEG and bitmap\")");
    if (expectedWidth && w != expectedWidth) KS_FAIL("0 && (\"Width mismatch between JPEG and bitmap\")");
    const int comps = s[5];
    if (comps != 1 && comps != 3) KS_FAIL("0 && (\"Only YCbCr and grayscale JPEG's are supported\")");
    if (len < 8 + 3 * static_cast<std::size_t>(comps)) KS_FAIL("0 && (\"Invalid SOF length\")");
    const std::uint8_t* c = s + 6;
    const int sampling = c[1];
    if (comps == 3 && sampling != 0x11 && sampling != 0x21 && sampling != 0x22)
      KS_FAIL("0 && (\"Unsupported subsampling type\")");
    if (comps == 1 && sampling != 0x11) KS_FAIL("0 && (\"Unsupported subsampling type\")");
    if (c[2] != 0) bitstreamError();
    // The second and third components must be sampled 1x1 and use quantisation table 1, so the
    // first component's sampling alone describes the whole picture.
    for (int i = 1; i < comps; ++i) {
      const std::uint8_t* ci = c + 3 * i;
      if (ci[1] != 0x11 || ci[2] != 1) bitstreamError();
    }
    // Kept for sos(), which requires the scan to name the same components in the same order.
    for (int i = 0; i < comps; ++i) ids_[i] = c[3 * i];
    dec.width = w;
    dec.height = h;
    dec.components = comps;
    dec.sampling = sampling;
    return kWeightSof;
  }
  void sos(std::size_t seg, const Decompressor& dec, int total) const {
    // The component count picks the total to compare with. A count of 0 means that no frame header
    // has been accepted on this handle.
    if (total != (dec.components == 3 ? kColourTotal : kGreyTotal) || dec.components == 0) bitstreamError();
    const std::size_t len = length(seg);
    // 2 length bytes, the count, 2 bytes per component and 3 closing bytes: 8 for grey, 12 for
    // colour.
    if (len < (dec.components == 1 ? 8u : 12u)) bitstreamError();
    const std::uint8_t* s = d_ + seg + 2;
    if (s[0] != dec.components) bitstreamError();
    for (int i = 0; i < dec.components; ++i) {
      if (s[1 + 2 * i] != ids_[i]) bitstreamError();
      // The high half names the DC table and the low half the AC table: the first component uses
      // pair 0, the others pair 1.
      if (s[2 + 2 * i] != (i == 0 ? 0x00 : 0x11)) bitstreamError();
    }
  }

  const std::uint8_t* d_;
  std::size_t n_;
  mutable std::uint8_t ids_[3] = {0, 0, 0};
};

}  // namespace

int cpuType() { return gCpuType.load() < 0 ? 0 : gCpuType.load(); }

tjhandle tjInitDecompress() {
  Decompressor* d = new (std::nothrow) Decompressor;
  if (!d) {
    setError(__LINE__, "Memory allocation failure");
    return nullptr;
  }
  d->engine = ::tjInitDecompress();
  if (!d->engine) {
    delete d;
    setError(__LINE__, "Memory Allocation failure");
    return nullptr;
  }
  int expected = -1;
  // The exchange succeeds only while the value is still -1, so of several threads making their
  // first handle just one stores the type and prints it.
  if (gCpuType.compare_exchange_strong(expected, detectCpuType()) && verbose())
    std::fprintf(stderr, "[TurboJPEG] Detected CPU type %d\n", gCpuType.load());
  d->initialised = true;
  return d;
}

int tjDecompressHeader(tjhandle h, const std::uint8_t* data, unsigned long size, int* width, int* height) {
  if (!h) {
    setError(__LINE__, "Invalid handle");
    return -1;
  }
  if (!data || !size || !width || !height) KS_FAIL("0 && (\"Invalid argument in tjDecompressHeader()\")");
  if (!h->initialised) KS_FAIL("0 && (\"Instance has not been initialized for decompression\")");
  // Zero for both expected sizes turns the comparison in sof() off, since the size is what the
  // caller wants to learn.
  HeaderReader(data, size).read(*h, 0, 0);
  if (h->width <= 0 || h->height <= 0) KS_FAIL("0 && (\"Invalid data returned in header\")");
  *width = h->width;
  *height = h->height;
  return 0;
}

int tjDecompress(tjhandle h, const std::uint8_t* data, unsigned long size, std::uint8_t* dst, int width, int pitch,
                 int height, int pixelSize, int flags) {
  if (!h) {
    setError(__LINE__, "Invalid handle");
    return -1;
  }
  if (!data || !size || !dst || width <= 0 || height <= 0) KS_FAIL("0 && (\"Invalid argument in tjDecompress()\")");
  if (!h->initialised) KS_FAIL("0 && (\"Instance has not been initialized for decompression\")");
  if (pixelSize != 3 && pixelSize != 4) KS_FAIL("0 && (\"This JPEG codec supports only 24-bit or 32-bit true color\")");
  forceCpuType(flags);
  if (pitch == 0) pitch = width * pixelSize;
  // Must come before the library call: it proves that the picture has the size the caller gave,
  // which is the size that dst was made for.
  HeaderReader(data, size).read(*h, width, height);
  const bool bgr = flags & TJ_BGR;
  // Alpha first puts the colour in the last three bytes of a pixel; with
  // three-byte pixels there is no byte to skip without writing past the
  // picture, so the flag is ignored there.
  const bool alphaFirst = (flags & TJ_ALPHAFIRST) && pixelSize == 4;
  const int format = pixelSize == 3 ? (bgr ? TJPF_BGR : TJPF_RGB)
                     : alphaFirst  ? (bgr ? TJPF_XBGR : TJPF_XRGB)
                                   : (bgr ? TJPF_BGRX : TJPF_RGBX);
  std::uint8_t* start = dst;
  const int engineFlags = (flags & TJ_BOTTOMUP) ? TJFLAG_BOTTOMUP : 0;
  // The headers were checked above, so the data is a baseline picture of
  // exactly this size; damage inside the scan leaves grey blocks.
  if (::tjDecompress2(h->engine, data, size, start, width, pitch, height, format, engineFlags) != 0 &&
      ::tjGetErrorCode(h->engine) == TJERR_FATAL)
    KS_FAIL("0 && (\"JPEG bitstream error\")");
  // For grey pictures the fourth byte of each pixel is set to 0. Pixel 2 of a row has it at byte 8
  // with alpha first and at byte 11 otherwise. The loop covers every row, so the row order does
  // not matter.
  if (pixelSize == 4 && h->components == 1) {
    for (int r = 0; r < height; ++r) {
      std::uint8_t* row = start + static_cast<std::ptrdiff_t>(r) * pitch;
      for (int x = 0; x < width; ++x) row[x * 4 + (alphaFirst ? 0 : 3)] = 0;
    }
  }
  return 0;
}

int tjDestroy(tjhandle h) {
  if (!h) {
    setError(__LINE__, "Invalid handle");
    return -1;
  }
  // The engine goes first because its handle is stored in the object deleted next. The leading ::
  // selects the library's function and not this one.
  if (h->engine) ::tjDestroy(h->engine);
  delete h;
  return 0;
}

const char* tjGetErrorStr() {
  // Each thread gets its own copy, so another thread's setError cannot change the text behind a
  // returned pointer. The pointer holds until the same thread calls again.
  static thread_local std::string copy;
  std::lock_guard lock(gErrorMutex);
  copy = gLastError;
  return copy.c_str();
}

}  // namespace ks::tjipp
