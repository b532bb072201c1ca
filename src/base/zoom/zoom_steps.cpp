/*
 * Steps up and down are found by binary search, so kZoomSteps must stay in ascending order.
 */
#include "zoom/zoom_steps.h"

#include <algorithm>

namespace xm {

bool IsZoomStep(int percent) {
  return std::find(kZoomSteps.begin(), kZoomSteps.end(), percent) != kZoomSteps.end();
}

int ZoomStepUp(int percent) {
  const auto above = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
  return above != kZoomSteps.end() ? *above : kZoomSteps.back();
}

int ZoomStepDown(int percent) {
  // Stops at `percent` itself when that is a step, so the one before is lower: 100 gives 90, 105
  // gives 100.
  const auto at_or_above = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
  return at_or_above != kZoomSteps.begin() ? *(at_or_above - 1) : kZoomSteps.front();
}

ZoomLook ZoomLookAt(int percent, double text_size) {
  if (percent == kDefaultZoom) return ZoomLook{true, text_size};
  const double scale = percent / 100.0;
  // At text size 1.25, 110 gives 1.1 * 1.25 = 1.375 and 90 gives 0.9 * 1.0 = 0.9.
  const double base = percent > kDefaultZoom ? std::max(1.0, text_size) : std::min(1.0, text_size);
  return ZoomLook{false, scale * base};
}

}  // namespace xm
