/*
 * Keeps one table that ties each hostile answer to its option name and help line, and looks
 * answers up in either direction by scanning it. The list of names is built from the same table,
 * so a new row appears in the lookups and in the list alike. Which connection an answer belongs to
 * is decided apart from the table, in isMediaHostile().
 */
#include "testpeer/recorder/HostileAnswer.h"

namespace ks::peer {
namespace {

// Both texts point at string literals, so the pointers handed out stay valid for the whole run.
struct Named {
  HostileAnswer answer;
  const char* name;
  const char* what;
};

// kNone has no row, so hostileName() falls back to "none" for it. The row order is the order
// hostileNames() returns and has to follow the enum.
constexpr Named kNames[] = {
    {HostileAnswer::kHugeBody, "huge-body", "a sample whose binary body runs on for 4 GB"},
    {HostileAnswer::kHugeAttribute, "huge-attribute", "a sample with a 200 MB attribute"},
    {HostileAnswer::kEscapeAttribute, "escape-attribute", "a sample with an attribute of 16.8 MB of ~1 escapes"},
    {HostileAnswer::kLyingSizes, "lying-sizes",
     "a header announcing half the picture size, bodies cut short or padded with garbage"},
    {HostileAnswer::kAbsentSizes, "absent-sizes", "a header without its picture size, the pictures as they are"},
    {HostileAnswer::kEmptyBodies, "empty-bodies", "a header and samples with empty bodies"},
    {HostileAnswer::kAbsurdSizes, "absurd-sizes", "headers announcing impossible picture sizes, one a second"},
    {HostileAnswer::kCorruptVideo, "corrupt-video", "the channel's pictures with their coded data garbled"},
    {HostileAnswer::kSampleFlood, "sample-flood", "samples as fast as the connection takes them"},
    {HostileAnswer::kDeepNesting, "deep-nesting", "a sample with children nested 2000 deep"},
    {HostileAnswer::kStall, "stall", "half an element, then silence on a connection kept open"},
    {HostileAnswer::kEventFlood, "event-flood", "user-log entries as fast as the control connection takes them"},
    {HostileAnswer::kManyChannels, "many-channels", "device information of 10000 channels"},
    {HostileAnswer::kRejectLogin, "reject-login",
     "the first 4 logins refused with a 1 MB text and 5000 unknown attributes"},
};

}  // namespace

const char* hostileName(HostileAnswer answer) {
  for (const Named& n : kNames)
    if (n.answer == answer) return n.name;
  return "none";
}

// The match is exact and case-sensitive: "stall" gives kStall, while "Stall" and "none" give
// nullopt.
std::optional<HostileAnswer> hostileFromName(std::string_view name) {
  for (const Named& n : kNames)
    if (name == n.name) return n.answer;
  return std::nullopt;
}

const char* hostileWhat(HostileAnswer answer) {
  for (const Named& n : kNames)
    if (n.answer == answer) return n.what;
  return "";
}

const std::vector<std::string>& hostileNames() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Named& n : kNames) v.emplace_back(n.name);
    return v;
  }();
  return names;
}

bool isMediaHostile(HostileAnswer answer) {
  // This names the exceptions, so a new enumerator counts as a media answer until it is added
  // here.
  return answer != HostileAnswer::kNone && answer != HostileAnswer::kEventFlood &&
         answer != HostileAnswer::kManyChannels && answer != HostileAnswer::kRejectLogin;
}

}  // namespace ks::peer
