#include "page_video/video_picker.h"

#include <algorithm>
#include <cmath>

#include "page_video/video_choice.h"
#include "text/web_address.h"

namespace xm {
namespace {

bool IsList(MediaKind kind) {
  return kind == MediaKind::HlsList || kind == MediaKind::DashManifest;
}

// A stream that a script feeds to the element (Media Source Extensions).
bool IsScriptStream(std::string_view source) {
  return source.rfind("blob:", 0) == 0 || source.rfind("mediasource:", 0) == 0;
}

bool IsLong(double duration) {
  return (std::isinf(duration) && duration > 0) ||
         (std::isfinite(duration) && duration >= VideoPicker::kLongestAdSeconds);
}

// Smaller than this on the screen (CSS pixels), a muted video is a preview, not a player.
constexpr double kSmallArea = 400.0 * 225.0;

// A position as the page's element reported it: the page may say anything.
double SanePosition(double reported) {
  return std::isfinite(reported) && reported > 0 ? reported : 0;
}

// Where a player taking the video over may start it: nowhere in a live stream, and never past
// the video's end.
std::optional<double> PlaceIn(double at, double duration) {
  if (std::isinf(duration)) return std::nullopt;
  return std::isfinite(duration) && duration >= 0 ? std::min(at, duration) : at;
}

}  // namespace

bool IsSideClip(const MediaElementState& state) {
  const bool small = state.width * state.height < kSmallArea;
  return state.loop || (state.muted && small);
}

VideoPicker::Request* VideoPicker::Find(std::string_view address) {
  const std::string_view key = WithoutFragment(address);
  for (Request& request : requests_) {
    if (request.address == key) return &request;
  }
  return nullptr;
}

const VideoPicker::Request* VideoPicker::Find(std::string_view address) const {
  return const_cast<VideoPicker*>(this)->Find(address);
}

void VideoPicker::Requested(Milliseconds now, const SeenRequest& seen) {
  const std::string_view address = WithoutFragment(seen.address);
  if (OriginOf(address).empty()) return;
  Request* request = Find(address);
  if (request == nullptr) {
    requests_.push_back({});
    request = &requests_.back();
    request->address = std::string(address);
    request->kind = ClassifyMedia(address, "");
    request->asked = now;
  }
  request->by_media_element = request->by_media_element || seen.by_media_element;
  request->ranged = request->ranged || seen.ranged;
  request->last_asked = now;
  request->times += 1;
  // An element's request whose name says nothing is a file until its type tells otherwise.
  if (request->kind == MediaKind::None && seen.by_media_element) request->kind = MediaKind::File;
  servers_.Add(address, seen.sent);
}

void VideoPicker::Answered(Milliseconds now, std::string_view address, std::string_view mime,
                           int status) {
  Request* request = Find(address);
  if (request == nullptr) return;
  if (!mime.empty()) {
    const MediaKind kind = ClassifyMedia(address, mime);
    if (kind != MediaKind::None) request->kind = kind;
    request->audio = IsAudioType(mime);
  }
  // An element's first request is often dropped at once (status 0) and made again.
  if (status == 0) return;
  request->answered = now;
  request->ok = status >= 200 && status < 300;
}

void VideoPicker::ElementChanged(Milliseconds now, const MediaElementState& state) {
  if (state.encrypted) encrypted_ = true;
  elements_ = true;
  last_element_change_ = now;
  if (!state.paused || state.position > 0 || state.ended) {
    played_ = true;
    if (state.after_gesture) user_started_ = true;
  }
  const double at = SanePosition(state.position);
  if (IsScriptStream(state.source)) {
    if (!stream_played_ && (state.position > 0 || state.ended)) stream_played_ = now;
    if (!IsSideClip(state)) stream_at_ = at;
    if (std::isinf(state.duration) && state.duration > 0) live_ = true;
    return;
  }
  const Request* request = Find(state.source);
  if (request == nullptr) return;  // the engine never saw the page ask for it
  const bool known = files_.count(request->address) != 0;
  FilePlayed& file = files_[request->address];
  if (!known) file.reported = now;
  file.last_reported = now;
  file.side_clip = IsSideClip(state);
  file.look.width = state.width;
  file.look.height = state.height;
  file.look.muted = state.muted;
  file.look.controls = state.controls;
  file.look.playing = !state.paused && !state.ended;
  file.look.after_gesture = file.look.after_gesture || state.after_gesture;
  file.about_to_play =
      file.about_to_play || !state.paused || state.autoplay || state.position > 0 || state.ended;
  if (!std::isnan(state.duration)) file.duration = state.duration;
  file.position = std::max(file.position, state.position);
  file.at = at;
  if (state.ended) {
    if (!file.ended_at) file.ended_at = now;
  } else if (!state.paused) {
    file.ended_at.reset();  // playing again
  }
}

// A list not known to have failed: asked for, or given.
bool VideoPicker::Usable(const Request& list) {
  return IsList(list.kind) && (!list.answered || list.ok);
}

std::optional<PageVideo> VideoPicker::ListVideo(const Request& list) const {
  if (!Usable(list)) return std::nullopt;
  PageVideo video;
  video.form = list.kind == MediaKind::HlsList ? VideoForm::HlsList : VideoForm::DashManifest;
  video.address = list.address;
  if (live_) video.duration = std::numeric_limits<double>::infinity();
  return video;
}

// Files that a script reads in byte ranges, again and again, while its stream plays: the page
// streams them itself. Of those asked last, a video file and an audio file.
std::optional<PageVideo> VideoPicker::StreamFiles() const {
  if (!stream_played_) return std::nullopt;
  std::vector<const Request*> parts;
  for (const Request& request : requests_) {
    if (IsList(request.kind)) return std::nullopt;  // the list's player reads them
    if (request.ranged && !request.by_media_element && request.times >= 2 &&
        (request.kind == MediaKind::File || request.kind == MediaKind::Segment)) {
      parts.push_back(&request);
    }
  }
  if (parts.empty()) return std::nullopt;
  std::stable_sort(parts.begin(), parts.end(), [](const Request* a, const Request* b) {
    return a->last_asked > b->last_asked;
  });
  PageVideo video;
  video.address = parts[0]->address;
  // The other one: of a kind unlike the first where the types tell, else the next.
  const Request* other = nullptr;
  for (size_t i = 1; i < parts.size() && other == nullptr; ++i) {
    if (parts[i]->audio != parts[0]->audio) other = parts[i];
  }
  const bool types_tell =
      std::any_of(parts.begin(), parts.end(), [](const Request* part) { return part->audio; });
  if (other == nullptr && !types_tell && parts.size() > 1) other = parts[1];
  if (other == nullptr) {
    video.form = VideoForm::File;  // one file holding both
    return video;
  }
  video.form = VideoForm::TwoStreams;
  video.second_address = other->address;
  if (parts[0]->audio) std::swap(video.address, video.second_address);  // the video file first
  return video;
}

// Of the files that elements played, the longest that is not a side clip (or, with `side_clips`,
// one that is).
std::optional<PageVideo> VideoPicker::LongestShortFile(bool side_clips) const {
  std::optional<PageVideo> longest;
  for (const auto& [address, file] : files_) {
    if (!std::isfinite(file.duration) || file.duration <= 0 || file.side_clip != side_clips)
      continue;
    if (!longest || file.duration > longest->duration) {
      longest = PageVideo{VideoForm::File, address, {}, file.duration};
    }
  }
  return longest;
}

std::optional<PageVideo> VideoPicker::Best() const {
  for (const Request& request : requests_) {
    if (Usable(request)) return ListVideo(request);
  }
  if (auto files = StreamFiles()) return files;
  for (const Request& request : requests_) {
    const auto file = files_.find(request.address);
    if (file != files_.end() && !file->second.side_clip && std::isinf(file->second.duration)) {
      return PageVideo{VideoForm::File, request.address, {}, file->second.duration};
    }
  }
  if (auto file = LongestShortFile(false)) return file;
  for (const Request& request : requests_) {
    const auto file = files_.find(request.address);
    if (request.kind == MediaKind::File && request.by_media_element && request.ok &&
        (file == files_.end() || !file->second.side_clip)) {
      return PageVideo{VideoForm::File, request.address, {}, std::nan("")};
    }
  }
  return LongestShortFile(true);
}

// Asked for once a short file, not a clip beside the video, had ended: what a pre-roll leads to.
bool VideoPicker::FollowsAd(const Request& request) const {
  return std::any_of(files_.begin(), files_.end(), [&](const auto& entry) {
    const FilePlayed& file = entry.second;
    return file.ended_at && !file.side_clip && *file.ended_at <= request.asked &&
           !IsLong(file.duration);
  });
}

// The long or live files that elements play or are about to, not clips beside the video, in the
// order the page asked for them; `first_reported`: when the first of them was first reported.
std::vector<VideoCandidate> VideoPicker::LongFiles(Milliseconds& first_reported) const {
  std::vector<VideoCandidate> files;
  for (const Request& request : requests_) {
    const auto file = files_.find(request.address);
    if (file == files_.end() || file->second.side_clip || !file->second.about_to_play ||
        !IsLong(file->second.duration)) {
      continue;
    }
    VideoCandidate candidate{PageVideo{VideoForm::File, request.address, {}, file->second.duration},
                             file->second.look};
    candidate.look.follows_ad = FollowsAd(request);
    if (files.empty() || file->second.reported < first_reported) {
      first_reported = file->second.reported;
    }
    files.push_back(std::move(candidate));
  }
  return files;
}

// A media element asked for a file that it has not reported on yet (nor did its server refuse
// it): it may be another video that a viewer sees beside the first.
bool VideoPicker::ElementsComing() const {
  return std::any_of(requests_.begin(), requests_.end(), [&](const Request& request) {
    return request.by_media_element && !IsList(request.kind) &&
           files_.count(request.address) == 0 && !(request.answered && !request.ok);
  });
}

// A short file, not a clip beside the video, that an element plays now (it reported lately):
// until when it counts as playing.
std::optional<Milliseconds> VideoPicker::AdPlaying(Milliseconds now) const {
  std::optional<Milliseconds> until;
  for (const auto& [address, file] : files_) {
    if (file.side_clip || !file.look.playing || !std::isfinite(file.duration) ||
        IsLong(file.duration) || now >= file.last_reported + kPlayingReportMs) {
      continue;
    }
    until = std::max(until.value_or(0), file.last_reported + kPlayingReportMs);
  }
  return until;
}

// The page has loaded and shows media elements, none of which has played, and nothing was asked
// for kClickWaitMs (every media request answered): its player waits for the user.
bool VideoPicker::WaitsForClick(Milliseconds now, Milliseconds& look_again) const {
  if (!loaded_ || !elements_ || played_) return false;
  Milliseconds quiet_since = std::max({*loaded_, last_asked_, last_element_change_});
  for (const Request& request : requests_) {
    if (!request.answered) return false;  // still coming
    quiet_since = std::max(quiet_since, std::max(request.last_asked, *request.answered));
  }
  if (now >= quiet_since + kClickWaitMs) return true;
  look_again = std::min(look_again, quiet_since + kClickWaitMs);
  return false;
}

Verdict VideoPicker::Decide(Milliseconds now) const {
  Verdict verdict;
  if (encrypted_) {
    verdict.none = NoVideo::Protected;
    return verdict;
  }
  if (page_failed_) {
    verdict.none = NoVideo::PageFailed;
    return verdict;
  }
  const Milliseconds limit = start_ + limit_;
  Milliseconds look_again = limit;

  // The first stream list the page's player asked for: its player is ready to stream.
  for (const Request& list : requests_) {
    if (Usable(list)) {
      verdict.video = ListVideo(list);
      return verdict;
    }
  }

  // A long file, or a live one, that an element plays; not a clip beside the page's video. Of
  // several, the one a viewer would take for the page's, or the user's choice.
  Milliseconds first_reported = 0;
  const std::vector<VideoCandidate> long_files = LongFiles(first_reported);
  if (!long_files.empty()) {
    // (Not past the limit: then the likeliest is played.)
    if (now < limit && ElementsComing() && now < first_reported + kSettleMs) {
      verdict.look_again_at = std::min(first_reported + kSettleMs, limit);
      return verdict;
    }
    const auto ad = AdPlaying(now);
    if (now < limit && ad) {
      verdict.look_again_at = std::min(*ad, limit);
      return verdict;
    }
    std::vector<VideoCandidate> likeliest = LikeliestVideos(long_files);
    if (likeliest.size() == 1) {
      verdict.video = likeliest.front().video;
    } else {
      verdict.choices = std::move(likeliest);
    }
    return verdict;
  }

  if (auto files = StreamFiles()) {
    verdict.video = files;
    return verdict;
  }

  // Short files: once all have ended and nothing follows, the longest.
  std::optional<Milliseconds> last_end;
  bool all_ended = true;
  for (const auto& [address, file] : files_) {
    if (!std::isfinite(file.duration) || file.duration <= 0 || file.side_clip) continue;
    if (!file.ended_at) {
      all_ended = false;
    } else {
      last_end = std::max(last_end.value_or(*file.ended_at), *file.ended_at);
    }
  }
  if (last_end && all_ended) {
    const bool more = std::any_of(requests_.begin(), requests_.end(),
                                  [&](const Request& r) { return r.asked > *last_end; });
    if (!more) {
      if (now >= *last_end + kAfterEndMs) {
        verdict.video = LongestShortFile(false);
        return verdict;
      }
      look_again = std::min(look_again, *last_end + kAfterEndMs);
    }
  }

  if (WaitsForClick(now, look_again)) {
    verdict.none = NoVideo::WaitsForClick;
    return verdict;
  }

  if (now >= limit) {
    verdict.video = Best();
    if (!verdict.video) verdict.none = NoVideo::NotFound;
    return verdict;
  }
  verdict.look_again_at = look_again;
  return verdict;
}

std::vector<PageVideo> VideoPicker::Played() const {
  std::vector<PageVideo> played;
  std::optional<Milliseconds> last_list;
  for (const Request& request : requests_) {
    if (IsList(request.kind)) {
      const bool same_video = last_list && request.asked - *last_list < kSameVideoMs;
      last_list = request.asked;
      if (same_video) continue;
      if (auto video = ListVideo(request)) {
        video->position = PlaceIn(stream_at_, video->duration);
        played.push_back(*video);
      }
      continue;
    }
    const auto file = files_.find(request.address);
    if (file != files_.end() && (file->second.position > 0 || file->second.ended_at)) {
      played.push_back(PageVideo{VideoForm::File,
                                 request.address,
                                 {},
                                 file->second.duration,
                                 PlaceIn(file->second.at, file->second.duration)});
    }
  }
  if (auto files = StreamFiles()) {
    if (!live_) files->position = stream_at_;
    played.push_back(*files);
  }
  return played;
}

}  // namespace xm
