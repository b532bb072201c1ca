#pragma once

#include <string>

#include "page_video/video_picker.h"

namespace xm {

// How the page menu names a video the page has played, the `number`th (from 1) of its list: its
// file's name, shortened to fit a menu, and its length where known, e.g. "2. index.m3u8（12:05）".
std::string PageVideoLabel(const PageVideo& video, int number);

}  // namespace xm
