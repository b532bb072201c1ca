#pragma once

#include "toolkit.h"

namespace xm {

// Controls of MainWindow.
inline constexpr UnitId 超文本浏览框_视频{1};

}  // namespace xm
