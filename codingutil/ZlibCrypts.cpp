// The zlib stages. Deflate ends the data with a finished zlib stream (end
// block and Adler-32 trailer), so any zlib reader can check it is whole;
// Inflate also reads streams that were only flushed at their end, as older
// writers left them.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "codingutil/CryptBase.h"
#include "kscore/base/AssertionException.h"

namespace ks {
namespace {

constexpr std::size_t kChunk = 16384;
// Room past the compressed bytes for a cipher's padding further down.
constexpr std::size_t kBufferSize = 16484;

class Cu_ZlibCrypt : public Cu_SingleOutputCrypt {
 public:
  ~Cu_ZlibCrypt() override = default;

  void inputData(const CryptInput& ci) override {
    KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
    strm_.next_in = ci.pbBuffer;
    strm_.avail_in = static_cast<uInt>(ci.bufLen);
    do {
      strm_.next_out = buffer_.data();
      strm_.avail_out = kChunk;
      const int ret = step(ci.final);
      if (ret == Z_STREAM_ERROR || refused(ret)) KS_FAIL("ret != (-2)");
      CryptInput out;
      out.pbBuffer = buffer_.data();
      out.bufLen = static_cast<std::int32_t>(kChunk - strm_.avail_out);
      out.capacity = static_cast<std::int32_t>(kBufferSize);
      out.final = ci.final && strm_.avail_out != 0;
      outputCrypt->inputData(out);
    } while (strm_.avail_out == 0);
    // A finished block of data leaves the stage ready for another stream.
    if (ci.final) restart();
  }

 protected:
  virtual int step(bool final) = 0;
  virtual bool refused(int) const { return false; }
  virtual void restart() = 0;

  z_stream strm_;
  std::vector<Bytef> buffer_ = std::vector<Bytef>(kBufferSize);
  bool initialised_ = false;
};

class Cu_Deflate final : public Cu_ZlibCrypt {
 public:
  ~Cu_Deflate() override {
    if (initialised_) deflateEnd(&strm_);
  }
  void open() override {
    std::memset(&strm_, 0, sizeof strm_);
    if (deflateInit(&strm_, Z_DEFAULT_COMPRESSION) != Z_OK) {
      KS_FAIL("deflateInit_((&strm), ((-1)), \"1.2.3\", sizeof(z_stream)) == 0");
    }
    initialised_ = true;
  }

 private:
  int step(bool final) override { return deflate(&strm_, final ? Z_FINISH : Z_NO_FLUSH); }
  void restart() override { deflateReset(&strm_); }
};

class Cu_Inflate final : public Cu_ZlibCrypt {
 public:
  ~Cu_Inflate() override {
    if (initialised_) inflateEnd(&strm_);
  }
  void open() override {
    std::memset(&strm_, 0, sizeof strm_);
    if (inflateInit(&strm_) != Z_OK) KS_FAIL("inflateInit_((&strm), \"1.2.3\", sizeof(z_stream)) == 0");
    initialised_ = true;
  }

 private:
  int step(bool) override { return inflate(&strm_, Z_NO_FLUSH); }
  bool refused(int ret) const override { return ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR; }
  void restart() override { inflateReset(&strm_); }
};

}  // namespace

std::unique_ptr<Cu_CryptBase> newDeflateCrypt() { return std::make_unique<Cu_Deflate>(); }
std::unique_ptr<Cu_CryptBase> newInflateCrypt() { return std::make_unique<Cu_Inflate>(); }

}  // namespace ks
