// Active contours: closed contours seeded along the region's polygons that
// creep, one greedy step of at most 9 pixels a node per analysed picture,
// towards the strong and well-oriented parts of a strength image, weighing
// four normalised energies in a circular window around each node. The set
// also paints a grey map of the energies around its nodes.
//
// Owned by the background unit that runs them (made on its first contour
// step) and used on that unit's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/GfxTypes.h"

namespace ks {

class PolygonRec;

struct Cv_SmartNode {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double normalX = 0;
  double normalY = 0;
  std::int32_t moveX = 0;
  std::int32_t moveY = 0;
};

class ContourSet;

// What a contour step met that it could not weigh, as bits; the owner warns once.
enum ContourTrouble : unsigned { kContourFine = 0, kContourTooFewNodes = 1u << 0, kContourZeroTangent = 1u << 1 };

class Cv_SmartSnake {
 public:
  static constexpr int kWindowSize = 19;
  static constexpr int kRadius = 9;

  explicit Cv_SmartSnake(ContourSet& set) : set_(set) {}

  // A node every kRadius pixels along each edge, from the edge's start.
  void initFromPolygon(const PolygonRec& polygon);
  // Chooses every node's move on the strength image and the two gradients
  // (16-bit), all the set's width a row. A contour of fewer than three
  // nodes has no shape to weigh and stays; a node on top of a neighbour
  // has no tangent on that side, which then adds nothing to its normal.
  unsigned greedyStep(const std::uint8_t* strength, const std::int16_t* gradientX,
                            const std::int16_t* gradientY);
  void applyMoves();
  void draw(win::HDC dc) const;

  const std::vector<Cv_SmartNode>& nodes() const { return nodes_; }

 private:
  ContourSet& set_;
  std::vector<Cv_SmartNode> nodes_;
};

class ContourSet {
 public:
  static constexpr int kCells = Cv_SmartSnake::kWindowSize * Cv_SmartSnake::kWindowSize;
  using Table = std::array<double, kCells>;

  // One contour per polygon, in working pixels of a width x height image.
  ContourSet(int width, int height, const std::vector<const PolygonRec*>& polygons);

  // One iteration of every contour, then the energy map and the contours
  // drawn on the plane (`planeBits`, `planeStride` bytes a row, and its
  // device context). Returns the ContourTrouble bits met.
  unsigned step(const std::uint8_t* strength, const std::int16_t* gradientX, const std::int16_t* gradientY,
                      std::uint8_t* planeBits, int planeStride, win::HDC plane);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::unique_ptr<Cv_SmartSnake>>& snakes() const { return snakes_; }

 private:
  friend class Cv_SmartSnake;

  int width_;
  int height_;
  std::vector<std::unique_ptr<Cv_SmartSnake>> snakes_;
  Table smoothness_{}, normal_{}, strength_{}, direction_{}, total_{};
  Table offsetX_{}, offsetY_{};
  std::vector<std::uint8_t> preview_;
  double maxGradient_ = 0;
};

}  // namespace ks
