#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_video/media_kind.h"
#include "page_video/page_request.h"

namespace xm {

using Milliseconds = std::int64_t;

// A request for media that the engine saw a page make (in any of its frames).
struct SeenRequest {
  std::string address;
  PageRequest sent;
  bool by_media_element = false;  // a <video> or <audio> asked, not a script
  bool ranged = false;            // only a byte range of the address was asked for
};

// A <video> or <audio> of the page as a watch in its frame reported it.
struct MediaElementState {
  std::string source;  // currentSrc: a web address, or blob: for a stream that a script feeds
  double duration = std::numeric_limits<double>::quiet_NaN();  // seconds; +inf: live
  double position = 0;
  bool paused = true;
  bool ended = false;
  bool encrypted = false;  // has media keys, or its media asked for them
  // What a viewer sees of it: its size on the screen (CSS pixels), and how the page set it up.
  double width = 0;
  double height = 0;
  bool muted = false;
  bool loop = false;
  bool controls = false;       // the engine's own controls are shown
  bool autoplay = false;       // set to start by itself
  bool after_gesture = false;  // started just after the user pressed something in its frame
};

// A clip beside the page's video: it loops, or it plays muted in a small box (a sidebar's
// "related" preview, a moving background). A viewer does not take it for the page's video.
bool IsSideClip(const MediaElementState& state);

// How a page's video is played.
enum class VideoForm {
  HlsList,
  DashManifest,
  File,        // one media file
  TwoStreams,  // a video file and an audio file that a script plays together
};

struct PageVideo {
  VideoForm form = VideoForm::File;
  std::string address;
  std::string second_address;                                  // TwoStreams: the other file
  double duration = std::numeric_limits<double>::quiet_NaN();  // seconds, where known
  // Where the page's own player had got to in it when it was last seen (seconds, within the
  // video's length), for the player that takes it over; none for a live stream, nor for a video
  // that was found rather than watched.
  std::optional<double> position = std::nullopt;

  bool operator==(const PageVideo&) const = default;
};

// What a viewer sees of a video an element plays, to weigh it against the page's others.
struct VideoLook {
  double width = 0;  // on the screen, CSS pixels
  double height = 0;
  bool muted = false;
  bool controls = false;
  bool playing = false;  // plays now, not only about to (autoplay, asked to play)
  bool after_gesture = false;
  bool follows_ad = false;  // asked for once a short file (a pre-roll) had ended
};

// A video that an element of the page plays (or is about to), with what a viewer sees of it.
struct VideoCandidate {
  PageVideo video;
  VideoLook look;
};

// Why a page's video is not played.
enum class NoVideo {
  NotFound,       // the page asked for no media that could be told to be its video in time
  Protected,      // the page plays encrypted media (EME)
  PageFailed,     // the page itself could not be loaded
  WaitsForClick,  // the page's videos sit paused: its player waits for the user to press play
};

struct Verdict {
  std::optional<PageVideo> video;
  std::optional<NoVideo> none;
  // Neither: videos that a viewer could not tell apart, likeliest first; the user is to choose.
  std::vector<VideoCandidate> choices;
  Milliseconds look_again_at = 0;  // neither yet: when to decide again at the latest
};

// Tells a page's main video from what the page asked for and played: the video its player
// keeps playing, not an advertisement. Fed with what the engine saw (requests, responses) and
// what the page's media elements did; decides as soon as it can be told:
//  - Encrypted media anywhere: NoVideo::Protected, at once. A page that failed: PageFailed.
//  - A stream list (HLS, DASH): the first such list, as soon as the page asks for it (unless its
//    server refused it by then). A pre-roll plays as a file: the list that follows it wins.
//  - A file that an element plays or is about to, once its length is known: at once if it lasts
//    kLongestAdSeconds or more, or is live. Of several such files, the one a viewer would take for
//    the page's (VideoWeight: the largest on the screen, with sound, after the user's click, after
//    a pre-roll); where they weigh nearly alike, Verdict::choices lists them for the user. Media
//    elements whose files are coming still (asked for, not yet reported) are waited for, at most
//    kSettleMs, and so is a short file that plays (a pre-roll, run through: what follows it may
//    be the page's video). A shorter one may be an advertisement (the hidden page runs through it,
//    see the watch script): it wins only when it has ended and the page asks for no more media
//    within kAfterEndMs; of several, the longest. A side clip (IsSideClip) never wins this way:
//    only at the limit, when nothing else played.
//  - The page has loaded, it has media elements, none has played, and neither they nor the page
//    asked for anything for kClickWaitMs: NoVideo::WaitsForClick.
//  - A script playing a stream of its own from files it reads in byte ranges (a video file and
//    an audio file, as large platforms serve them), with no list: those files.
//  - Nothing after kLimitMs: the best there is by then, or NoVideo::NotFound.
// An address is only ever picked if the engine saw the page ask for it.
class VideoPicker {
 public:
  static constexpr double kLongestAdSeconds = 60;
  static constexpr Milliseconds kAfterEndMs = 2000;
  static constexpr Milliseconds kLimitMs = 15000;
  // A list asked for this soon after another is part of the same video (a variant, a track).
  static constexpr Milliseconds kSameVideoMs = 2000;
  static constexpr Milliseconds kClickWaitMs = 2000;
  static constexpr Milliseconds kSettleMs = 1000;
  // An element that plays reports at least this often; one silent longer plays something else.
  static constexpr Milliseconds kPlayingReportMs = 2000;

  // For a page the user browses: no limit, what it plays is looked at for as long as it shows.
  static constexpr Milliseconds kNoLimit = std::numeric_limits<Milliseconds>::max() / 4;

  explicit VideoPicker(Milliseconds start, Milliseconds limit = kLimitMs)
      : start_(start), limit_(limit) {}

  void Requested(Milliseconds now, const SeenRequest& request);
  // The response for `address` came: its MIME type and HTTP status (0: none, the load failed).
  void Answered(Milliseconds now, std::string_view address, std::string_view mime, int status);
  void ElementChanged(Milliseconds now, const MediaElementState& state);
  // The page asked for encrypted media (requestMediaKeySystemAccess).
  void EncryptedMediaAsked() { encrypted_ = true; }
  void PageFailed() { page_failed_ = true; }
  // The page (its main frame) has loaded.
  void PageLoaded(Milliseconds now) { loaded_ = now; }
  // The page or one of its frames asked for something that may start a player: a frame, a
  // script, a script's own request.
  void PageAsked(Milliseconds now) { last_asked_ = now; }

  Verdict Decide(Milliseconds now) const;

  // The videos the page has played so far, in the order it first asked for them, each with the
  // position its element last reported.
  std::vector<PageVideo> Played() const;

  // A media element began to play just after the user pressed something in its frame.
  bool UserStarted() const { return user_started_; }

  // The media servers the page asked, with what it sent them.
  const MediaServers& servers() const { return servers_; }

 private:
  struct Request {
    std::string address;
    MediaKind kind = MediaKind::None;
    bool by_media_element = false;
    bool ranged = false;
    Milliseconds asked = 0;
    Milliseconds last_asked = 0;
    int times = 0;
    std::optional<Milliseconds> answered;
    bool ok = false;
    bool audio = false;
  };
  struct FilePlayed {
    double duration = std::numeric_limits<double>::quiet_NaN();
    double position = 0;  // the furthest reported
    double at = 0;        // the latest reported
    std::optional<Milliseconds> ended_at;
    bool side_clip = false;
    Milliseconds reported = 0;  // first reported by its element
    Milliseconds last_reported = 0;
    VideoLook look;
    bool about_to_play = false;  // plays, played, or is set or asked to play
  };

  static bool Usable(const Request& list);
  Request* Find(std::string_view address);
  const Request* Find(std::string_view address) const;
  std::optional<PageVideo> ListVideo(const Request& list) const;
  std::optional<PageVideo> StreamFiles() const;
  std::optional<PageVideo> LongestShortFile(bool side_clips) const;
  bool FollowsAd(const Request& request) const;
  std::vector<VideoCandidate> LongFiles(Milliseconds& first_reported) const;
  bool ElementsComing() const;
  std::optional<Milliseconds> AdPlaying(Milliseconds now) const;
  bool WaitsForClick(Milliseconds now, Milliseconds& look_again) const;
  std::optional<PageVideo> Best() const;

  Milliseconds start_;
  Milliseconds limit_;
  std::vector<Request> requests_;  // media only, in the order first asked
  std::map<std::string, FilePlayed, std::less<>> files_;
  std::optional<Milliseconds> stream_played_;  // since when a script's stream plays
  double stream_at_ = 0;                       // where it was last reported
  bool encrypted_ = false;
  bool page_failed_ = false;
  std::optional<Milliseconds> loaded_;
  Milliseconds last_asked_ = 0;
  Milliseconds last_element_change_ = 0;
  bool elements_ = false;  // the page has media elements
  bool played_ = false;    // one of them played, or was about to
  bool live_ = false;      // a script's stream without end
  bool user_started_ = false;
  MediaServers servers_;
};

}  // namespace xm
