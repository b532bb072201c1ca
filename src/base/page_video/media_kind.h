#pragma once

#include <string_view>

namespace xm {

// What a web address serves, as a video player sees it.
enum class MediaKind {
  None,          // not media: pages, scripts, pictures, data
  HlsList,       // an HLS playlist
  DashManifest,  // a DASH manifest (MPD)
  File,          // a whole media file that a <video> plays by itself: MP4, WebM, FLV, MP3 ...
  Segment,       // a piece of a stream (MPEG-TS, an fMP4 fragment): not playable alone
};

// Tells the kind from the response's MIME type where that is decisive, else from the name the
// address ends in. Servers often send lists and files as text/plain or application/octet-stream,
// and send nothing at all before the response has come; `mime` may be empty.
MediaKind ClassifyMedia(std::string_view address, std::string_view mime);

// Whether `mime` is a type that audio alone has ("audio/mp4").
bool IsAudioType(std::string_view mime);

}  // namespace xm
