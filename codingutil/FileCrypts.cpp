// The stages at the ends of a chain: a file read in 4096-byte blocks, a file
// written block by block, and Copy, which passes data on unchanged or sends
// its own parameters as the data.
#include <vector>

#include "codingutil/CryptBase.h"
#include "kscore/base/AssertionException.h"
#include "kscore/conversation/KsFile.h"

namespace ks {
namespace {

constexpr std::uint32_t kReadSize = 4096;
// Room past a block for a cipher's padding further down.
constexpr std::size_t kReadBuffer = 4196;

class Cu_FileInput final : public Cu_SingleOutputCrypt {
 public:
  ~Cu_FileInput() override { file.reset(); }

  void run() override {
    KS_CHECK(!mFilePath.empty(), "mFilePath.length() && \"Input file unspecified\"");
    auto rec = newOpenFileRec();
    rec->FileName = mFilePath;
    rec->OpenExisting = true;
    rec->ReadOnly = true;
    file = newKsFile(std::move(rec));
    KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
    KS_CHECK(file.get(), "file.get()");
    std::vector<std::uint8_t> buf(kReadBuffer);
    LOG4CPLUS_INFO(codingUtilLogger(), "Start running data from file: [" << mFilePath << "]");
    while (true) {
      // A short read ends the data only at the end of the file; pipes and
      // slow files may hand over less before then.
      std::uint32_t got = 0;
      while (got < kReadSize) {
        std::uint32_t n = 0;
        file->read(buf.data() + got, kReadSize - got, &n);
        if (n == 0) break;
        got += n;
      }
      CryptInput ci;
      ci.pbBuffer = buf.data();
      ci.bufLen = static_cast<std::int32_t>(got);
      ci.capacity = static_cast<std::int32_t>(buf.size());
      ci.final = got < kReadSize;
      outputCrypt->inputData(ci);
      if (ci.final) break;
    }
  }

 private:
  std::unique_ptr<KsFile> file;
};

class Cu_FileOutput final : public Cu_SingleOutputCrypt {
 public:
  ~Cu_FileOutput() override { file.reset(); }

  void open() override {
    KS_CHECK(!mFilePath.empty(), "mFilePath.length() && \"Output file unspecified\"");
    auto rec = newOpenFileRec();
    rec->FileName = mFilePath;
    rec->Truncate = true;
    file = newKsFile(std::move(rec));
  }

  void inputData(const CryptInput& ci) override {
    if (ci.bufLen > 0) file->write(ci.pbBuffer, static_cast<std::uint32_t>(ci.bufLen));
  }

 private:
  std::unique_ptr<KsFile> file;
};

class Cu_Copy final : public Cu_SingleOutputCrypt {
 public:
  void open() override { KS_CHECK(outputCrypt.get(), "outputCrypt.get()"); }
  void inputData(const CryptInput& ci) override { passOn(ci); }
  // The data is the whole input, so it goes as the final block: the stages
  // after it that act on the end (a digest, the end of a compressed stream)
  // complete.
  void run() override {
    if (!data.empty()) inputString(data, true);
  }
};

}  // namespace

std::unique_ptr<Cu_CryptBase> newFileInputCrypt() { return std::make_unique<Cu_FileInput>(); }
std::unique_ptr<Cu_CryptBase> newFileOutputCrypt() { return std::make_unique<Cu_FileOutput>(); }
std::unique_ptr<Cu_CryptBase> newCopyCrypt() { return std::make_unique<Cu_Copy>(); }

}  // namespace ks
