#include "work_area.h"

#include <algorithm>

namespace xm {
namespace {

// One axis: the start and length of the window, kept on [area_start, area_start + area_length).
void Fit(int& start, int& length, int area_start, int area_length, bool may_shrink) {
  if (may_shrink) length = std::min(length, area_length);
  // In 64 bits: a position and a size near the toolkit's limits add up past an int.
  const long long end = static_cast<long long>(area_start) + area_length;
  start =
      static_cast<int>(std::max<long long>(std::min<long long>(start, end - length), area_start));
}

}  // namespace

Rect KeepOnWorkArea(Rect outer, Rect area, bool may_shrink) {
  Fit(outer.left, outer.width, area.left, area.width, may_shrink);
  Fit(outer.top, outer.height, area.top, area.height, may_shrink);
  return outer;
}

}  // namespace xm
