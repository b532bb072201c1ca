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
};

// The outer rectangle: below the window to keep clear, else above it, to its right, to its left,
// as large as the room there allows up to `wanted`. Where no side has room for `smallest`, the
// work area's bottom-right corner at `smallest`.
Rect PlaceBeside(const PlaceBesideRequest& request);

}  // namespace xm
