// One event of the recorder's history: what it pushes to control sessions
// and answers stored-event queries from. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace ks::peer {

struct RecorderEvent {
  enum Kind { kDeviceInfo, kUserlog, kAlarm };
  Kind kind = kUserlog;
  std::int64_t time = 0;  // UTC, 100-ns units since 1601
  int channel = 1;
  std::string id;         // "ev" + sequence number
  std::string text;       // what happened, in words
};

}  // namespace ks::peer
