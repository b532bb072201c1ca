#include "page_video/video_choice.h"

#include <algorithm>
#include <cmath>

#include "page_video/page_video_label.h"

namespace xm {
namespace {

// A player set up to start muted is allowed everywhere, so muting tells less than size: a muted
// video must be twice as large to weigh as much as one with sound.
constexpr double kMuted = 0.5;
constexpr double kControls = 1.25;
constexpr double kAboutToPlay = 0.9;  // set to play, not playing yet
constexpr double kAfterGesture = 4;   // the user started it
constexpr double kAfterAd = 2;        // a pre-roll led to it
// A video that weighs at least this share of the heaviest cannot be told from it.
constexpr double kAlike = 0.75;
// The list that asks the user stays short: more would be a page of previews, not of players.
constexpr size_t kMostChoices = 5;

}  // namespace

double VideoWeight(const VideoLook& look) {
  const double width = std::isfinite(look.width) ? std::max(look.width, 0.0) : 0;
  const double height = std::isfinite(look.height) ? std::max(look.height, 0.0) : 0;
  // A pixel more, so that the rest still counts for what shows nothing (an <audio>).
  double weight = width * height + 1;
  if (look.muted) weight *= kMuted;
  if (look.controls) weight *= kControls;
  if (!look.playing) weight *= kAboutToPlay;
  if (look.after_gesture) weight *= kAfterGesture;
  if (look.follows_ad) weight *= kAfterAd;
  return weight;
}

std::vector<VideoCandidate> LikeliestVideos(std::vector<VideoCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const VideoCandidate& a, const VideoCandidate& b) {
                     return VideoWeight(a.look) > VideoWeight(b.look);
                   });
  if (candidates.empty()) return candidates;
  const double heaviest = VideoWeight(candidates.front().look);
  const auto apart = std::find_if(
      candidates.begin(), candidates.end(),
      [heaviest](const VideoCandidate& c) { return VideoWeight(c.look) < heaviest * kAlike; });
  candidates.erase(apart, candidates.end());
  if (candidates.size() > kMostChoices) candidates.resize(kMostChoices);
  return candidates;
}

std::string ChoiceLabel(const VideoCandidate& candidate, int number) {
  std::string label = PageVideoLabel(candidate.video, number);
  const VideoLook& look = candidate.look;
  if (std::isfinite(look.width) && std::isfinite(look.height) && look.width >= 1 &&
      look.height >= 1) {
    label += " " + std::to_string(std::lround(look.width)) + "×" +
             std::to_string(std::lround(look.height));
  }
  if (look.muted) label += " 静音";
  return label;
}

}  // namespace xm
