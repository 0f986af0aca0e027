// Helpers for the demo recorder's tests: running Debian's ffmpeg on a file
// of stream bytes, and reading back what the pictures show.
#pragma once

#include <string>
#include <vector>

#include "testpeer/clips/Clip.h"
#include "testpeer/clips/ClipPicture.h"

namespace ks::peer::ptest {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command with a time limit; the child never outlives the call.
CommandResult runCommand(const std::string& command, int timeoutSeconds = 60);

// The ffmpeg input format of a stream of the codec's samples written back to back.
std::string ffmpegInputFormat(const std::string& wireCodec);

// Decodes a file of concatenated video samples to grey pictures and reads
// each picture's digits; empty on a decoding failure (`log` gets ffmpeg's words).
std::vector<PictureDigits> decodeDigits(const std::string& file, const std::string& wireCodec, int width, int height,
                                        std::string* log = nullptr);

// The bytes of every sample, back to back, with the header first.
std::string concatenate(const VideoClip& clip);
std::string concatenate(const std::vector<ClipSample>& samples);

}  // namespace ks::peer::ptest
