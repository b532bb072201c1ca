/*
 * Sorts an address into playlist, manifest, segment, whole file or nothing, from its MIME type and
 * the ending of its name. The type is first reduced to a bare lower-case form, then looked up
 * among the types that settle the matter. Failing that, the name decides alone when the type is
 * vague, and only separates segments from files when the type is general audio or video. Any other
 * type means no media, whatever the name.
 */
#include "page_video/media_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "text/web_address.h"

namespace xm {
namespace {

// Drops parameters, outer white space and case: " Video/MP4 ; codecs=x" becomes "video/mp4". Text
// that is empty or all blanks gives an empty type, which IsVague accepts.
std::string TypeOnly(std::string_view mime) {
  std::string type(mime.substr(0, mime.find(';')));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  const size_t start = type.find_first_not_of(" \t");
  type.erase(0, start == std::string::npos ? type.size() : start);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

// One row of either table below: `ending` is a complete MIME type in kTypes and the tail of a file
// name in kEndings.
struct Name {
  std::string_view ending;
  MediaKind kind;
};

// Compared whole and in lower case, so new entries must be lower case and without parameters.
constexpr std::array kTypes = {
    Name{"application/vnd.apple.mpegurl", MediaKind::HlsList},
    Name{"application/x-mpegurl", MediaKind::HlsList},
    Name{"audio/mpegurl", MediaKind::HlsList},
    Name{"audio/x-mpegurl", MediaKind::HlsList},
    Name{"application/dash+xml", MediaKind::DashManifest},
    Name{"video/mp2t", MediaKind::Segment},
    Name{"video/iso.segment", MediaKind::Segment},
    Name{"audio/iso.segment", MediaKind::Segment},
};

// The order of rows does not matter: each ending has its only dot at the front, so no name can
// match two of them.
constexpr std::array kEndings = {
    Name{".m3u8", MediaKind::HlsList},     Name{".m3u", MediaKind::HlsList},
    Name{".mpd", MediaKind::DashManifest}, Name{".ts", MediaKind::Segment},
    Name{".m4s", MediaKind::Segment},      Name{".m4f", MediaKind::Segment},
    Name{".cmfv", MediaKind::Segment},     Name{".cmfa", MediaKind::Segment},
    Name{".mp4", MediaKind::File},         Name{".m4v", MediaKind::File},
    Name{".m4a", MediaKind::File},         Name{".mov", MediaKind::File},
    Name{".webm", MediaKind::File},        Name{".mkv", MediaKind::File},
    Name{".flv", MediaKind::File},         Name{".f4v", MediaKind::File},
    Name{".mp3", MediaKind::File},         Name{".aac", MediaKind::File},
    Name{".ogg", MediaKind::File},         Name{".ogv", MediaKind::File},
    Name{".oga", MediaKind::File},         Name{".opus", MediaKind::File},
    Name{".flac", MediaKind::File},        Name{".wav", MediaKind::File},
};

// Types that say nothing about what the bytes are.
bool IsVague(const std::string& type) {
  return type.empty() || type == "application/octet-stream" || type == "binary/octet-stream" ||
         type == "text/plain" || type == "application/x-download" ||
         type == "application/force-download";
}

MediaKind KindOfName(std::string_view address) {
  const std::string name = LastPathSegment(address);
  for (const Name& entry : kEndings) {
    // Strictly longer: a name that is nothing but ".ts" has no stem and does not count.
    if (name.size() > entry.ending.size() &&
        name.compare(name.size() - entry.ending.size(), entry.ending.size(), entry.ending) == 0) {
      return entry.kind;
    }
  }
  return MediaKind::None;
}

}  // namespace

MediaKind ClassifyMedia(std::string_view address, std::string_view mime) {
  const std::string type = TypeOnly(mime);
  for (const Name& entry : kTypes) {
    if (type == entry.ending) return entry.kind;
  }
  const MediaKind by_name = KindOfName(address);
  // This must precede the final None: a playlist sent as text/plain is still known by its .m3u8
  // name, while text/html with a name in .mp4 is not media.
  if (IsVague(type)) return by_name;
  if (type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0) {
    // A piece of a stream is often sent as video/mp4; its name tells it apart.
    return by_name == MediaKind::Segment ? MediaKind::Segment : MediaKind::File;
  }
  return MediaKind::None;
}

bool IsAudioType(std::string_view mime) {
  // Goes through TypeOnly, so "Audio/MP4; codecs=x" counts as well; an empty type does not.
  return TypeOnly(mime).rfind("audio/", 0) == 0;
}

}  // namespace xm
