#pragma once

#include <string>
#include <vector>

#include "page_video/video_picker.h"

namespace xm {

// How much a viewer would take the video for the page's own: its size on the screen first, then
// how the page set it up. Comparable between the videos of one page only.
double VideoWeight(const VideoLook& look);

// The candidates a viewer could not tell apart, likeliest first: the heaviest, and those that
// weigh nearly as much (of equal weight, the one the page asked for first leads), five at most.
// One entry: the page's video is clear. `candidates` in the order the page asked for them.
std::vector<VideoCandidate> LikeliestVideos(std::vector<VideoCandidate> candidates);

// How the list that asks the user names the `number`th video (from 1): its file and length, its
// size on the page, and whether it plays without sound, e.g. "2. clip.mp4（1:30） 640×360 静音".
std::string ChoiceLabel(const VideoCandidate& candidate, int number);

}  // namespace xm
