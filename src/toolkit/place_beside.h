#pragma once

#include <span>

#include "backend.h"

namespace xm {

// Where a small window of the program goes so that it covers no page: beside the window it must
// keep clear, inside the screen's work area, out of the way of the other windows where it can.
struct PlaceBesideRequest {
  Rect work_area;
  Rect keep_clear;              // never covered while there is room anywhere around it
  std::span<const Rect> avoid;  // covered only when there is no other room
  Size wanted;                  // the outer size the window would like
  Size smallest;                // the least it can do with
  // The room a side must offer to be taken while another side offers it: enough to show what
  // the window may come to hold, so that it is not squeezed into a narrow band where there is
  // room elsewhere.
  Size room{};
};

// The outer rectangle: below the window to keep clear, else above it, to its right, to its left
// (the first side with `room`, else the first with room for `smallest`), as large as the room
// there allows up to `wanted`. Where no side has room for `smallest`, the
// work area's bottom-right corner at `smallest`.
Rect PlaceBeside(const PlaceBesideRequest& request);

}  // namespace xm
