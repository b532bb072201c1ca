/*
 * Chooses where a window goes beside a rectangle that must stay uncovered, within a work area.
 * Candidates lists the possible places on one side; PlaceBeside joins these lists in order of
 * preference and takes the first place that meets none of the rectangles to avoid. When all of
 * them meet one, the first place is used anyway, and when there is no place at all, the smallest
 * size goes in the bottom right corner.
 */
#include "place_beside.h"

#include <algorithm>
#include <vector>

namespace xm {
namespace {

int Right(const Rect& r) {
  return r.left + r.width;
}

int Bottom(const Rect& r) {
  return r.top + r.height;
}

// Edges that only touch do not count: a window ending at 100 and one starting at 100 are clear of
// each other.
bool Intersect(const Rect& a, const Rect& b) {
  return a.left < Right(b) && b.left < Right(a) && a.top < Bottom(b) && b.top < Bottom(a);
}

// `start`, moved as little as it takes to put [start, start + length) inside [low, high).
int Within(int start, int length, int low, int high) {
  // With start 900, length 300 and the range 0 to 1000 this gives 700. If the length exceeds the
  // range, `low` wins and the far end sticks out.
  return std::max(low, std::min(start, high - length));
}

enum class Side { Below, Above, Right, Left };

// The places worth trying on one side, in order: lined up with the kept window's far edge, with
// its near edge, then at either end of the free band.
std::vector<Rect> Candidates(const PlaceBesideRequest& request, Side side, Size room) {
  const Rect& area = request.work_area;
  const Rect& keep = request.keep_clear;
  const bool vertical = side == Side::Below || side == Side::Above;
  Rect band = area;
  switch (side) {
    case Side::Below:
      band.top = std::max(Bottom(keep), area.top);
      band.height = Bottom(area) - band.top;
      break;
    case Side::Above:
      band.height = std::min(keep.top, Bottom(area)) - area.top;
      break;
    case Side::Right:
      band.left = std::max(Right(keep), area.left);
      band.width = Right(area) - band.left;
      break;
    case Side::Left:
      band.width = std::min(keep.left, Right(area)) - area.left;
      break;
  }
  // The band's size is negative when the kept window reaches past the area on this side, so even a
  // `room` of zero rejects it.
  if (band.width < room.width || band.height < room.height) return {};
  const int width = std::min(request.wanted.width, band.width);
  const int height = std::min(request.wanted.height, band.height);
  if (width < request.smallest.width || height < request.smallest.height) return {};

  std::vector<Rect> places;
  if (vertical) {
    const int top = side == Side::Below ? band.top : Bottom(band) - height;
    // Places may repeat, which is harmless since the first clear one wins.
    for (int left : {Right(keep) - width, keep.left, band.left, Right(band) - width}) {
      places.push_back({Within(left, width, band.left, Right(band)), top, width, height});
    }
  } else {
    const int left = side == Side::Right ? band.left : Right(band) - width;
    for (int top : {keep.top, Bottom(keep) - height, band.top, Bottom(band) - height}) {
      places.push_back({left, Within(top, height, band.top, Bottom(band)), width, height});
    }
  }
  return places;
}

}  // namespace

Rect PlaceBeside(const PlaceBesideRequest& request) {
  std::vector<Rect> places;
  // The second pass drops the demand for room, and runs only if no side passed the first; meeting
  // an avoided rectangle does not trigger it.
  for (Size room : {request.room, Size{}}) {
    for (Side side : {Side::Below, Side::Above, Side::Right, Side::Left}) {
      const std::vector<Rect> more = Candidates(request, side, room);
      places.insert(places.end(), more.begin(), more.end());
    }
    if (!places.empty()) break;
  }
  const auto clear = [&request](const Rect& place) {
    return std::none_of(request.avoid.begin(), request.avoid.end(),
                        [&place](const Rect& other) { return Intersect(place, other); });
  };
  if (auto found = std::find_if(places.begin(), places.end(), clear); found != places.end()) {
    return *found;
  }
  if (!places.empty()) return places.front();
  const Rect& area = request.work_area;
  // This place may cover the kept window.
  return {Right(area) - request.smallest.width, Bottom(area) - request.smallest.height,
          request.smallest.width, request.smallest.height};
}

}  // namespace xm
