// RIFF/WAVE files of PCM: a writer that streams samples and fills in the
// sizes when it is closed, and a reader of whole files. A writer is used by
// one thread at a time; the reader by any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ks::win {

// The file is the user's alone, opened as files that grow where they are
// (platform/files/PrivateFile.h): a link or a fifo at the name is refused.
class WavWriter {
 public:
  // ok() is false when the file cannot be created, with the reason alone in
  // error().
  WavWriter(const std::string& path, int channels, int samplesPerSec, int bitsPerSample);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  // The bytes written.
  std::size_t write(const std::uint8_t* data, std::size_t n);
  std::size_t bytes() const { return bytes_; }

 private:
  std::string error_;
  std::FILE* file_;
  std::size_t bytes_ = 0;
};

struct WavData {
  int formatTag = 0;
  int channels = 0;
  int samplesPerSec = 0;
  int bitsPerSample = 0;
  std::vector<std::uint8_t> data;
};

// False when the file is missing or is no RIFF/WAVE with a fmt and a data chunk.
bool readWav(const std::string& path, WavData& out);

}  // namespace ks::win
