/*
 * Runs shell commands for the tests and turns recorded stream bytes back into the digits shown in
 * their pictures. The decoding path goes through the file system: ffmpeg reads the sample file,
 * writes raw grey pictures beside it, and these are cut up by size and read one by one. The
 * concatenating helpers produce the bytes such a file holds.
 */
#include "testpeer/tests/PeerTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ks::peer::ptest {

CommandResult runCommand(const std::string& command, int timeoutSeconds) {
  CommandResult result;
  // After the time limit timeout sends SIGTERM, and SIGKILL five seconds later. It covers one
  // simple command: in a pipeline just the first program would be limited.
  const std::string full = "timeout -k 5 " + std::to_string(timeoutSeconds) + " " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A command stopped by the limit normally gives 124, timeout's own exit status.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ffmpegInputFormat(const std::string& wireCodec) {
  if (wireCodec == "FF_H264") return "h264";
  if (wireCodec == "MPEG4" || wireCodec == "FF_MPEG4") return "m4v";
  if (wireCodec == "JPEG") return "mjpeg";
  // Headerless audio can't tell its rate or channels, so these options travel with the format name
  // and land before -i, where they apply to the input.
  if (wireCodec == "CA:FF_MULAW") return "mulaw -ar 8000 -ac 1";
  if (wireCodec == "CA:FF_ALAW") return "alaw -ar 8000 -ac 1";
  if (wireCodec == "CA:FF_G726") return "g726 -code_size 4 -sample_rate 8000";
  if (wireCodec == "CA:AAC") return "aac";
  if (wireCodec == "CA:MPA") return "mp3";
  return "unknown";
}

std::vector<PictureDigits> decodeDigits(const std::string& file, const std::string& wireCodec, int width, int height,
                                        std::string* log) {
  const std::string raw = file + ".gray";
  const CommandResult r = runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f " +
                                     ffmpegInputFormat(wireCodec) + " -i " + file +
                                     " -f rawvideo -pix_fmt gray " + raw);
  if (log) *log = r.output;
  std::vector<PictureDigits> digits;
  if (r.status != 0) return digits;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // Grey takes one byte per pixel, so 176x144 makes 25344 bytes a picture; an incomplete last
  // picture is left out.
  const std::size_t size = static_cast<std::size_t>(width) * height;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    auto d = readPictureDigits(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), width, height, width);
    // An unreadable picture keeps its place as -1/-1, so indexes still match the decoded pictures.
    digits.push_back(d.value_or(PictureDigits{-1, -1}));
  }
  std::remove(raw.c_str());
  return digits;
}

std::string concatenate(const std::vector<ClipSample>& samples) {
  std::string out;
  for (const ClipSample& s : samples) out += s.bytes;
  return out;
}

std::string concatenate(const VideoClip& clip) { return clip.header + concatenate(clip.frames); }

}  // namespace ks::peer::ptest
