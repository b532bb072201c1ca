#pragma once

#include <array>

// The steps a user zooms a page by, and how a page at a step is drawn.
namespace xm {

// In percent of the page's default look, as browsers offer them.
inline constexpr std::array<int, 14> kZoomSteps = {30,  50,  67,  80,  90,  100, 110,
                                                   120, 133, 150, 170, 200, 240, 300};
inline constexpr int kDefaultZoom = 100;

bool IsZoomStep(int percent);

// The step above or below `percent` (a step or not); the first and last steps stay where they
// are.
int ZoomStepUp(int percent);
int ZoomStepDown(int percent);

// How the engine draws a page: either its text alone at `level`, or the whole page at `level`.
struct ZoomLook {
  bool text_only = true;
  double level = 1.0;
  friend bool operator==(const ZoomLook&, const ZoomLook&) = default;
};

// The look of a page at `percent` in a view whose text is drawn at `text_size` (1.0: the page's
// own size). The default step is the view's own look: its text at `text_size`, the rest as the
// page has it. Every other step zooms the whole page, so that a step up never makes the text or
// the pictures smaller than the step below it, and a step down never larger: the steps below the
// default scale the smaller of text and pictures, those above the larger.
ZoomLook ZoomLookAt(int percent, double text_size);

}  // namespace xm
