#include "docked_pair.h"

#include <algorithm>

#include "work_area.h"

namespace xm {
namespace {

long long Right(const Rect& r) {
  return static_cast<long long>(r.left) + r.width;
}

long long Bottom(const Rect& r) {
  return static_cast<long long>(r.top) + r.height;
}

bool Inside(const Rect& r, const Rect& area) {
  return r.left >= area.left && r.top >= area.top && Right(r) <= Right(area) &&
         Bottom(r) <= Bottom(area);
}

bool Overlap(const Rect& a, const Rect& b) {
  return a.left < Right(b) && b.left < Right(a) && a.top < Bottom(b) && b.top < Bottom(a);
}

// The docked window moved down below the main window's caption bar where it covers the main
// window, then kept on the area.
Rect ClearOfCaption(Rect docked, const Rect& main, const Rect& area, int caption) {
  docked = KeepOnWorkArea(docked, area, false);
  if (Overlap(docked, main)) {
    docked.top = std::max(docked.top, main.top + caption);
    docked = KeepOnWorkArea(docked, area, false);
  }
  return docked;
}

}  // namespace

DockedPair FitDockedPair(Rect main, Rect docked, Rect area, int caption, DockMover mover) {
  if (area.width <= 0 || area.height <= 0 || Inside(docked, area)) return {main, docked};
  if (mover == DockMover::User) return {main, ClearOfCaption(docked, main, area, caption)};

  // The pair as one rectangle, kept on the area; the docked window keeps its place beside the
  // main window.
  const int left = std::min(main.left, docked.left);
  const int top = std::min(main.top, docked.top);
  const Rect pair{left, top, static_cast<int>(std::max(Right(main), Right(docked)) - left),
                  static_cast<int>(std::max(Bottom(main), Bottom(docked)) - top)};
  if (pair.width <= area.width) {
    const Rect fitted = KeepOnWorkArea(pair, area, false);
    const int dx = fitted.left - pair.left;
    const int dy = fitted.top - pair.top;
    main.left += dx;
    main.top += dy;
    docked.left += dx;
    docked.top += dy;
    return {main, docked};
  }
  main = KeepOnWorkArea(main, area, false);
  main.left = area.left;
  docked.left = static_cast<int>(Right(area)) - docked.width;
  docked.top = main.top;
  return {main, ClearOfCaption(docked, main, area, caption)};
}

}  // namespace xm
