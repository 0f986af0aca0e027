// The object half of the background unit: identities carried from one
// analysed picture's objects to the next by a stable matching of
// overlapping boxes, short trajectories, coasting of lost objects, and the
// tripwires counted on the trajectories.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "cvcore/geometry/Wtk_Geometry.h"
#include "cvcore/vision/DxVr_Background.h"
#include "kscore/base/UConvContext.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks {
namespace {

constexpr std::int32_t kMaxObjectId = 999;
// Equal boxes that lie on each other score 100, the most the overlap can give, since the score
// divides by the sum of both areas.
constexpr std::int64_t kOverlapScore = 200;
// A trajectory trimmed to TrackSteps points adds at most 25, so age decides between similar
// overlaps but seldom beats a clearly better one.
constexpr std::int64_t kTrajectoryScore = 25;
constexpr int kTestedTrajectory = 3;
constexpr int kTripwireTextHalfWidth = 100;
constexpr int kTripwireTextHalfHeight = 20;

struct Box {
  std::int64_t left, top, right, bottom;
};

// The overlap of two boxes; empty when right < left or bottom < top
// (touching boxes overlap in a line).
Box intersection(std::int64_t ax, std::int64_t ay, std::int64_t aw, std::int64_t ah, const IppConnectedComp& b) {
  return {std::max<std::int64_t>(ax, b.x), std::max<std::int64_t>(ay, b.y), std::min<std::int64_t>(ax + aw, b.x + b.width),
          std::min<std::int64_t>(ay + ah, b.y + b.height)};
}

// The comparison includes equality, so boxes that only touch pass with an overlap area of 0;
// trackObjects then scores them by trajectory length alone.
bool overlapping(const Box& box) { return box.left <= box.right && box.top <= box.bottom; }

// The candidate lists' order: an entry that raises the best so far goes in
// front, every other behind.
void offer(std::deque<IppConnectedComp*>& candidates, IppConnectedComp* other, std::int64_t score, std::int64_t& best) {
  // Only the front entry is sure to be in order: scores offered as 30, 50, 40 leave 50, 30, 40. On
  // a tie the earlier entry stays ahead, and best must start at 0 for each list.
  if (score > best) {
    candidates.push_front(other);
    best = score;
  } else {
    candidates.push_back(other);
  }
}

std::size_t rankIn(const IppConnectedComp& chooser, const IppConnectedComp* suitor) {
  // The position in the list is the preference, lower being better. In the matching both sides
  // list each other, because both lists are filled from the same non-zero scores.
  auto it = std::find(chooser.candidates.begin(), chooser.candidates.end(), suitor);
  return it == chooser.candidates.end() ? 0 : static_cast<std::size_t>(it - chooser.candidates.begin());
}

void pair(IppConnectedComp& p, IppConnectedComp& h) {
  // An earlier partner is not released here; the caller must clear its pointer first, or two
  // objects would claim the same match.
  p.partner = &h;
  h.partner = &p;
}

Wtk_GeoPoint point(std::int32_t x, std::int32_t y) { return {x, y}; }

}  // namespace

bool DxVr_Background::roomForObject(const FrameMetadata& list) {
  if (list.objects.size() < static_cast<std::size_t>(maxObjects_)) return true;
  warnOnce(kWarnObjectsCut, "more than " + std::to_string(maxObjects_) +
                                " objects in one picture: the others are not tracked (setting VisionObjectsPerPicture)");
  return false;
}

std::int32_t DxVr_Background::nextObjectIdValue() {
  // Ids run from 1 to 999 and start again at 1. 0 is never given out, because trackObjects reads
  // it as "no identity yet".
  if (++nextObjectId_ > kMaxObjectId) nextObjectId_ = 1;
  return nextObjectId_;
}

void DxVr_Background::trimTrajectory(IppConnectedComp& object) const {
  // The oldest points go first. The size is compared as a signed number, and the test for empty
  // ends the loop even if TrackSteps were negative.
  while (!object.trajectory.empty() && static_cast<std::int64_t>(object.trajectory.size()) > config_->TrackSteps)
    object.trajectory.pop_front();
}

// Carries identities over in four steps: score each old and new pair, list the candidates of both
// sides, match them, then continue or coast the tracks. Objects may be appended to current on the
// way. A new object that finds no partner keeps its id as it came and can be named at the next
// picture, when it is itself a previous object.
void DxVr_Background::trackObjects(FrameMetadata& previous, FrameMetadata& current) {
  auto& olds = previous.objects;
  auto& news = current.objects;
  for (auto& p : olds) {
    p->candidates.clear();
    p->partner = nullptr;
    p->proposals = 0;
  }
  for (auto& q : news) {
    q->candidates.clear();
    q->partner = nullptr;
  }
  // N is taken before coasting appends to current, so the loops below visit only the detected
  // objects and never a coasted copy.
  const std::size_t P = olds.size(), N = news.size();
  if (P == 0) return;

  // One row per old object, one column per new one. 0 means "not a candidate", which also covers
  // an overlap so slight that its score rounds down to 0.
  scoreTable_.assign(P * N, 0);
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < P; ++i) {
      const IppConnectedComp& p = *olds[i];
      const IppConnectedComp& q = *news[j];
      // The old box is moved on by its velocity first, so a fast object is compared where it
      // should be now and not where it was.
      const Box box = intersection(static_cast<std::int64_t>(p.x) + p.velocityX,
                                   static_cast<std::int64_t>(p.y) + p.velocityY, p.width, p.height, q);
      if (!overlapping(box)) continue;
      const std::int64_t areas = static_cast<std::int64_t>(p.width) * p.height + static_cast<std::int64_t>(q.width) * q.height;
      // Two 10x10 boxes sharing 5x10 give 50 * 200 / 200 = 50; a trajectory of 5 points with
      // TrackSteps 10 adds 5 * 25 / 10 = 12, for a score of 62.
      std::int64_t score = areas > 0 ? (box.bottom - box.top) * (box.right - box.left) * kOverlapScore / areas : 0;
      score += static_cast<std::int64_t>(p.trajectory.size()) * kTrajectoryScore / config_->TrackSteps;
      scoreTable_[i * N + j] = score;
    }

  for (std::size_t j = 0; j < N; ++j) {
    std::int64_t best = 0;
    for (std::size_t i = 0; i < P; ++i) {
      const std::int64_t score = scoreTable_[i * N + j];
      if (score == 0) continue;
      // The id is drawn only once something in the following picture overlaps the object, so a
      // blob seen in a single picture uses up none of the 999.
      if (olds[i]->id == 0) olds[i]->id = nextObjectIdValue();
      offer(news[j]->candidates, olds[i].get(), score, best);
    }
  }
  for (std::size_t i = 0; i < P; ++i) {
    std::int64_t best = 0;
    for (std::size_t j = 0; j < N; ++j)
      if (const std::int64_t score = scoreTable_[i * N + j]) offer(olds[i]->candidates, news[j].get(), score, best);
  }

  // Stable matching with the previous objects proposing.
  auto nextProposer = [&]() -> IppConnectedComp* {
    for (auto& p : olds)
      if (!p->partner && static_cast<std::size_t>(p->proposals) < p->candidates.size()) return p.get();
    return nullptr;
  };
  IppConnectedComp* proposer = nextProposer();
  while (proposer) {
    IppConnectedComp& p = *proposer;
    // Advancing proposals on every offer means no pair is tried twice, so the loop ends after at
    // most P * N offers.
    IppConnectedComp& h = *p.candidates[static_cast<std::size_t>(p.proposals++)];
    if (!h.partner) {
      pair(p, h);
    } else if (IppConnectedComp& l = *h.partner; rankIn(h, &p) < rankIn(h, &l)) {
      // The new object prefers p, so its former partner is set free and becomes the proposer,
      // going on with its next candidate.
      l.partner = nullptr;
      pair(p, h);
      proposer = &l;
    }
    // A refused proposer with candidates left keeps its turn; otherwise the first unmatched old
    // object that still has candidates takes over.
    if (proposer->partner || static_cast<std::size_t>(proposer->proposals) >= proposer->candidates.size())
      proposer = nextProposer();
  }

  for (std::size_t j = 0; j < N; ++j) {
    IppConnectedComp& q = *news[j];
    if (!q.partner) continue;
    // When the gate refuses the match, the old track may coast on under its id, while the new
    // object stays in the list without inheriting anything.
    if (passesMotionGate(*q.partner, q))
      continueTrack(*q.partner, q, previous);
    else
      coastTrack(*q.partner, previous, current);
  }
  // An old object that had candidates but lost them all to other tracks is not coasted: its place
  // is already taken by objects that continue those tracks.
  for (auto& p : olds)
    if (!p->partner && p->candidates.empty()) coastTrack(*p, previous, current);
}

// Filter 0 accepts every match, 1 uses the loose limits and any other value the strict ones. The
// test also writes q's velocity when p was moving, and that value remains in q even if the match
// is refused.
bool DxVr_Background::passesMotionGate(const IppConnectedComp& p, IppConnectedComp& q) {
  if (config_->Filter == 0) return true;
  const bool loose = config_->Filter == 1;
  const std::int64_t maxChange = loose ? 16 : 8;
  const double maxRatio = loose ? 3 : 2;
  const double angleParts = loose ? 5 : 6;
  if (p.velocityX != 0 || p.velocityY != 0) {
    q.velocityX = q.centreX() - p.centreX();
    q.velocityY = q.centreY() - p.centreY();
    if (!p.trajectory.empty()) {
      const std::int64_t ax = q.velocityX - p.velocityX, ay = q.velocityY - p.velocityY;
      // Limits the squared change of velocity relative to the smallest object area, which must not
      // be 0 here. With an area of 50, a change of 30 pixels gives 900 / 100 = 9: accepted by the
      // loose limit of 16, refused by the strict one of 8.
      if ((ax * ax + ay * ay) / (2 * static_cast<std::int64_t>(minObjectArea_)) > maxChange) return false;
    }
  }
  if (p.width != 0 && p.height != 0) {
    const double ratio = static_cast<double>(q.width) * q.height / p.width / p.height;
    // The area may grow or shrink by the same factor: with maxRatio 3, ratios from 1/3 to 3 pass.
    if (ratio > maxRatio || maxRatio * ratio < 1) return false;
  }
  // Compares the angles of the box diagonals, catching a change of shape that keeps the area:
  // 20x10 turning into 10x20 is about 37 degrees, over both the loose limit of 36 and the strict
  // one of 30.
  const double turn = std::fabs(std::atan2(q.height, q.width) - std::atan2(p.height, p.width));
  return turn * angleParts <= std::numbers::pi;
}

void DxVr_Background::continueTrack(const IppConnectedComp& p, IppConnectedComp& q, const FrameMetadata& previous) {
  q.id = p.id;
  q.velocityX = q.centreX() - p.centreX();
  // Set again here because the gate leaves the velocity alone with Filter 0 or when p stood still.
  q.velocityY = q.centreY() - p.centreY();
  q.stationarySince = p.stationarySince;
  q.coastCount = 0;
  q.trajectory = p.trajectory;
  // The point added is the old centre with the old picture's time, so the trajectory ends one
  // picture behind q's box; q's own centre joins it at the next picture.
  q.trajectory.push_back({p.centreX(), p.centreY(), previous.time});
  q.crossedTripwires = p.crossedTripwires;
  q.alarmRaised = p.alarmRaised;
  trimTrajectory(q);
}

void DxVr_Background::coastTrack(const IppConnectedComp& p, const FrameMetadata& previous, FrameMetadata& current) {
  const int maxCoast = config_->Predict == 3 ? 6 : config_->Predict == 1 ? 3 : 0;
  // Coasting lasts up to 6 pictures with Predict 3, 3 with Predict 1 and none otherwise, and needs
  // at least 4 trajectory points. The room is asked for last, so its warning comes only for an
  // object that would really have coasted.
  if (p.trajectory.size() <= 3 || p.coastCount >= maxCoast || !roomForObject(current)) return;
  // The copy moves on in a straight line at the last velocity. Candidates and partner are not
  // copied, as they belong to the matching just done.
  auto s = std::make_unique<IppConnectedComp>();
  s->area = p.area;
  s->fill = p.fill;
  s->x = p.x + p.velocityX;
  s->y = p.y + p.velocityY;
  s->width = p.width;
  s->height = p.height;
  s->velocityX = p.velocityX;
  s->velocityY = p.velocityY;
  s->id = p.id;
  s->stationarySince = p.stationarySince;
  s->label = p.label;
  s->trajectory = p.trajectory;
  s->crossedTripwires = p.crossedTripwires;
  s->coastCount = p.coastCount + 1;
  s->alarmRaised = p.alarmRaised;
  s->trajectory.push_back({p.centreX(), p.centreY(), previous.time});
  trimTrajectory(*s);
  current.objects.push_back(std::move(s));
}

void DxVr_Background::mergeSameId(IppConnectedComp& a, IppConnectedComp& b) {
  const Box box = intersection(a.x, a.y, a.width, a.height, b);
  if (overlapping(box)) {
    // All four edges are worked out before a is changed, since the right and bottom edges still
    // need its old position.
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    a.x = left;
    a.y = top;
    a.width = right - left;
    a.height = bottom - top;
    a.area += b.area;
    a.velocityX = (a.velocityX + b.velocityX) / 2;
    a.velocityY = (a.velocityY + b.velocityY) / 2;
  } else {
    // With no overlap, a jumps to b's box but keeps its own area, velocity and history.
    a.x = b.x;
    a.y = b.y;
    a.width = b.width;
    a.height = b.height;
  }
  // b is emptied but not removed, so the list it stands in keeps its size and order.
  b.id = 0;
  b.x = b.y = b.width = b.height = 0;
  b.velocityX = b.velocityY = 0;
  b.stationarySince = 0;
  b.trajectory.clear();
  b.crossedTripwires.clear();
}

void DxVr_Background::testTripwires(IppConnectedComp& o, std::int64_t time) {
  Wtk_Geometry& geometry = Wtk_Geometry::instance();
  std::int32_t n = 0;
  for (IP_TripwireRec* tripwire : config_->Tripwire) {
    // The number is the tripwire's place in the list, null entries included. It starts at 1 so
    // that k can mark a forward and -k an inverse crossing.
    const std::int32_t k = ++n;
    if (!tripwire) continue;
    IP_TripwireRec& t = *tripwire;
    if (o.crossedTripwires.count(k) && o.crossedTripwires.count(-k)) continue;
    const Wtk_GeoPoint p1 = point(t.x1, t.y1), p2 = point(t.x2, t.y2), p3 = point(t.x3, t.y3), p4 = point(t.x4, t.y4);
    // A tripwire is a band with two long sides, p1-p2 and p4-p3. A crossing counts only if the
    // trajectory cuts both in the same sense; -1 means no such cut.
    int forwardA = -1, inverseA = -1, forwardB = -1, inverseB = -1;
    for (std::size_t j = 1; j < o.trajectory.size(); ++j) {
      const Wtk_GeoPoint from = point(o.trajectory[j - 1].x, o.trajectory[j - 1].y);
      const Wtk_GeoPoint to = point(o.trajectory[j].x, o.trajectory[j].y);
      const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
      if (geometry.segmentsIntersect(p1, p2, from, to, false)) {
        // The sign of the cross product tells the side the step heads for. With p1 (0,0) and p2
        // (10,0), a step with dy 5 gives 50, so it is forward.
        const double turn = (static_cast<double>(p2.x) - p1.x) * dy - (static_cast<double>(p2.y) - p1.y) * dx;
        (turn >= 0 ? forwardA : inverseA) = static_cast<int>(j - 1);
      }
      if (geometry.segmentsIntersect(p4, p3, from, to, false)) {
        const double turn = (static_cast<double>(p3.x) - p4.x) * dy - (static_cast<double>(p3.y) - p4.y) * dx;
        (turn >= 0 ? forwardB : inverseB) = static_cast<int>(j - 1);
      }
    }
    // One counted crossing of the tripwire in one sense: its counter, its
    // message, its line on the plane and, when configured, the alarm.
    auto count = [&](std::int32_t mark, std::int32_t& counter, bool inverse, Wtk_GeoPoint from, Wtk_GeoPoint to,
                     const char* sense) {
      if (o.crossedTripwires.count(mark)) return;
      o.crossedTripwires.insert(mark);
      // The counter stops at its maximum instead of overflowing; the message still goes out, as it
      // carries the single crossing and not the total.
      if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
      core_.sendTripwireCount(time, t, 1, inverse);
      if (core_.overlay()) {
        const win::HDC dc = workImage_->hdc();
        win::MoveToEx(dc, from.x, from.y, nullptr);
        win::LineTo(dc, to.x, to.y);
      }
      if (config_->TripwireAlarm == "both" || config_->TripwireAlarm == sense || core_.smartSearch())
        core_.raiseAlarm("Tripwire", time);
    };
    // Forward is tested first, so an object that goes over and comes back has its return counted
    // only after the forward cuts have left the trajectory.
    if (forwardA >= 0 && forwardB >= 0) {
      count(k, t.Count, false, p1, p2, "forward");
    } else if (inverseA >= 0 && inverseB >= 0) {
      count(-k, t.InvCount, true, p3, p4, "inverse");
    } else {
      // The counted crossing has left the trajectory window: the tripwire
      // counts this object again.
      o.crossedTripwires.erase(k);
      o.crossedTripwires.erase(-k);
    }
  }
}

void DxVr_Background::resendTripwireCounts(std::int64_t time) {
  for (IP_TripwireRec* t : config_->Tripwire) {
    if (!t) continue;
    core_.sendTripwireCount(time, *t, 0, false);
    core_.sendTripwireCount(time, *t, 0, true);
  }
}

void DxVr_Background::drawObject(const IppConnectedComp& o) {
  // Only drawn with the overlay on, with whatever pen, brush and text settings the plane's DC
  // holds at the time.
  if (!core_.overlay()) return;
  const win::HDC dc = workImage_->hdc();
  win::Rectangle(dc, o.x, o.y, o.x + o.width, o.y + o.height);
  if (!o.trajectory.empty()) {
    std::vector<win::POINT> line;
    for (const TrajectoryPoint& p : o.trajectory) line.push_back({p.x, p.y});
    win::Polyline(dc, line.data(), static_cast<int>(line.size()));
  }
  const std::u16string label = core_.site().textConverter().fromUtf8(o.label);
  win::TextOutW(dc, o.x, o.y, label.c_str(), static_cast<int>(label.size()));
}

void DxVr_Background::drawCoastingTrajectory(const IppConnectedComp& o) {
  // The points added while coasting are left out: of 10 points with coastCount 3, the first 7 are
  // drawn. The size test keeps the unsigned subtraction below from wrapping.
  if (!core_.overlay() || o.trajectory.size() <= static_cast<std::size_t>(o.coastCount)) return;
  std::vector<win::POINT> line;
  const std::size_t shown = o.trajectory.size() - static_cast<std::size_t>(o.coastCount);
  for (std::size_t i = 0; i < shown; ++i) line.push_back({o.trajectory[i].x, o.trajectory[i].y});
  win::Polyline(workImage_->hdc(), line.data(), static_cast<int>(line.size()));
}

void DxVr_Background::drawTripwires() {
  if (!core_.overlay()) return;
  const win::HDC dc = workImage_->hdc();
  for (IP_TripwireRec* tripwire : config_->Tripwire) {
    if (!tripwire) continue;
    const IP_TripwireRec& t = *tripwire;
    auto mid = [](std::int64_t a, std::int64_t b) { return static_cast<int>((a + b) / 2); };
    // The midpoints of the two short sides, p1-p4 and p2-p3, give the centre line of the band.
    const int m1x = mid(t.x1, t.x4), m1y = mid(t.y1, t.y4), m2x = mid(t.x2, t.x3), m2y = mid(t.y2, t.y3);
    // The same cross product as in testTripwires, taken towards p3. For the corners (0,0), (10,0),
    // (10,10), (0,10) it is 100, so the tip lies at (5,10), on the p3-p4 side.
    const double side = (static_cast<double>(t.x2) - t.x1) * (static_cast<double>(t.y3) - t.y1) -
                        (static_cast<double>(t.y2) - t.y1) * (static_cast<double>(t.x3) - t.x1);
    // The arrow points to the side a forward crossing heads for.
    const int tipX = side > 0 ? mid(t.x3, t.x4) : mid(t.x1, t.x2);
    const int tipY = side > 0 ? mid(t.y3, t.y4) : mid(t.y1, t.y2);
    win::MoveToEx(dc, m1x, m1y, nullptr);
    win::LineTo(dc, m2x, m2y);
    win::MoveToEx(dc, tipX, tipY, nullptr);
    win::LineTo(dc, m2x, m2y);
    win::MoveToEx(dc, m1x, m1y, nullptr);
    win::LineTo(dc, tipX, tipY);
    char text[32];
    std::snprintf(text, sizeof text, "+%d -%d", static_cast<int>(t.Count), static_cast<int>(t.InvCount));
    // Taking the smaller and larger ends keeps the rectangle upright whichever way the line runs,
    // and the margins leave room for the text even on a vertical one.
    drawCentredText(text, std::min(m1x, m2x) - kTripwireTextHalfWidth, std::min(m1y, m2y) - kTripwireTextHalfHeight,
                    std::max(m1x, m2x) + kTripwireTextHalfWidth, std::max(m1y, m2y) + kTripwireTextHalfHeight);
  }
}

}  // namespace ks
