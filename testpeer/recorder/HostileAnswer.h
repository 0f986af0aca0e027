// The hostile answers the demo recorder can give on purpose, so that a
// client's defences against a recorder that lies, floods or never finishes
// are tried end to end. One answer per recorder; a media answer is given on
// one channel only, so the client's other channels show whether they keep
// playing. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks::peer {

enum class HostileAnswer {
  kNone,
  // On the hostile channel's media connection, after its stream started:
  kHugeBody,         // a sample whose binary body runs on for 4 GB
  kHugeAttribute,    // a sample with a 200 MB attribute
  kEscapeAttribute,  // a sample with an attribute of 16.8 MB of "~1" escapes
  kLyingSizes,       // a header announcing half the picture size; bodies cut short or padded with garbage
  kAbsentSizes,      // a header without its picture size; the channel's pictures as they are
  kEmptyBodies,      // a header and samples whose bodies are empty
  kAbsurdSizes,      // headers announcing impossible picture sizes, one after the other
  kCorruptVideo,     // the channel's H.264 or JPEG pictures with their coded data garbled
  kSampleFlood,      // samples as fast as the connection takes them, not at the frame rate
  kDeepNesting,      // a sample with children nested 2000 deep
  kStall,            // half an element, then nothing more on a connection kept open
  // On the control connection, once the user logged in:
  kEventFlood,    // user-log entries as fast as the connection takes them
  kManyChannels,  // device information of 10000 channels
  // At the socket login:
  kRejectLogin,  // the first logins refused with a 1 MB text and 5000 unknown attributes
};

// The option's name ("huge-body" ...), and back; null for an unknown name.
const char* hostileName(HostileAnswer answer);
std::optional<HostileAnswer> hostileFromName(std::string_view name);
// One line for a help text.
const char* hostileWhat(HostileAnswer answer);
// Every name but that of kNone, in declaration order.
const std::vector<std::string>& hostileNames();
// Whether the answer is given on the hostile channel's media connection.
bool isMediaHostile(HostileAnswer answer);

}  // namespace ks::peer
