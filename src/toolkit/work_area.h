#pragma once

#include "backend.h"

namespace xm {

// Where a window of `outer` stands whole on the screen's work area (the screen less the panels):
// moved as little as it takes, and made smaller only where it cannot fit and `may_shrink`. A
// window that cannot fit and may not shrink keeps its top-left corner on the area, so that its
// caption bar and its controls' start stay within reach.
Rect KeepOnWorkArea(Rect outer, Rect area, bool may_shrink);

}  // namespace xm
