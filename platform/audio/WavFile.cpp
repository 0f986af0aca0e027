/*
 * Writes and reads PCM sound in RIFF/WAVE files. WavWriter puts down a 44-byte header with its
 * sizes still zero, appends samples while counting them, and fills in the two sizes when
 * destroyed, so the file is complete only then. readWav() loads a whole file and walks its chunks
 * up to the sample data.
 */
#include "platform/audio/WavFile.h"

#include <cstring>

#include "platform/files/PrivateFile.h"

namespace ks::win {
namespace {

// WAVE numbers are little-endian; shifting byte by byte gives that order on any host.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

}  // namespace

WavWriter::WavWriter(const std::string& path, int channels, int samplesPerSec, int bitsPerSample)
    : file_(openPrivateStream(path, error_)) {
  if (!file_) return;
  // Bytes for one sample of every channel: 2 channels of 16 bits make 4, which at 8000 samples per
  // second is 32000 bytes per second.
  const int blockAlign = channels * bitsPerSample / 8;
  std::uint8_t header[44] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);  // PCM
  put16(header + 22, static_cast<std::uint32_t>(channels));
  put32(header + 24, static_cast<std::uint32_t>(samplesPerSec));
  put32(header + 28, static_cast<std::uint32_t>(samplesPerSec * blockAlign));
  put16(header + 32, static_cast<std::uint32_t>(blockAlign));
  put16(header + 34, static_cast<std::uint32_t>(bitsPerSample));
  std::memcpy(header + 36, "data", 4);
  std::fwrite(header, 1, sizeof header, file_);
}

WavWriter::~WavWriter() {
  if (!file_) return;
  std::uint8_t size[4];
  // The RIFF size leaves out its own 8-byte chunk head, so 44 - 8 = 36 header bytes count along
  // with the samples.
  put32(size, static_cast<std::uint32_t>(36 + bytes_));
  std::fseek(file_, 4, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  put32(size, static_cast<std::uint32_t>(bytes_));
  std::fseek(file_, 40, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  std::fclose(file_);
}

std::size_t WavWriter::write(const std::uint8_t* data, std::size_t n) {
  // Counts what fwrite() accepted, not what was asked, so that the sizes written at the end follow
  // the data. Without an open file it returns 0.
  const std::size_t written = file_ && n ? std::fwrite(data, 1, n, file_) : 0;
  bytes_ += written;
  return written;
}

bool readWav(const std::string& path, WavData& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + pos;
    // Writers that stream may leave the size of the last chunk unset.
    std::size_t size = get32(chunk + 4);
    // Clamping to the bytes left also keeps the copy below inside the buffer.
    if (size > bytes.size() - pos - 8) size = bytes.size() - pos - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      out.formatTag = static_cast<int>(get16(chunk + 8));
      out.channels = static_cast<int>(get16(chunk + 10));
      out.samplesPerSec = static_cast<int>(get32(chunk + 12));
      out.bitsPerSample = static_cast<int>(get16(chunk + 22));
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      out.data.assign(chunk + 8, chunk + 8 + size);
      // The format chunk has to come before the data: samples met without one are copied, but the
      // result is false.
      return haveFormat;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace ks::win
