// One connected component of a picture, and through the tracker one
// tracked object. The flood fill fills its area and box; the vision units
// fill the rest. It owns its label, trajectory and set of crossed
// tripwires; its candidates and partner are borrowed from this picture's
// list. Owned by the list it is in (an OwnerContainerT deletes them all);
// used on its unit's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

namespace ks {

struct TrajectoryPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t time = 0;
};

class IppConnectedComp {
 public:
  double area = 0;  // pixels
  double fill = 0;  // area / (width * height)
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // bounding box in working pixels
  std::int32_t velocityX = 0, velocityY = 0;
  std::int32_t id = 0;  // 1 to 999; 0 none yet
  std::int64_t stationarySince = 0;  // 0: not standing still
  std::string label;
  std::deque<TrajectoryPoint> trajectory;  // oldest first
  std::set<std::int32_t> crossedTripwires;  // n + 1 forward, -(n + 1) inverse
  std::deque<IppConnectedComp*> candidates;  // borrowed, preferred first
  std::int32_t coastCount = 0;
  IppConnectedComp* partner = nullptr;  // borrowed
  std::int32_t proposals = 0;
  // A missing- or foreign-object alarm was raised for this object's track;
  // carried along the track so the alarm is raised once, not every picture.
  bool alarmRaised = false;

  // Centre of the box, halves truncated toward zero.
  std::int32_t centreX() const { return x + width / 2; }
  std::int32_t centreY() const { return y + height / 2; }
};

}  // namespace ks
