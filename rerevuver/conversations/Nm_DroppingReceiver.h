// The receiving side of a protocol spoken with a recorder: the records its
// owner does not handle go, with a DEBUG line, to a receiver that drops
// them. What a recorder sends beyond what a conversation asked for never
// costs the connection. Part of a conversation; its thread.
#pragma once

#include <string>

namespace ks {

void logDroppedRecord(const std::string& tag);

template <typename P, typename Dropping>
class Nm_DroppingReceiver : public P {
 public:
  P* delegate(const std::string& tag) override {
    static Dropping dropping;
    logDroppedRecord(tag);
    return &dropping;
  }
};

}  // namespace ks
