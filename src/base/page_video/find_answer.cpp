/*
 * Builds the JSON answer by appending to a string, in one of three shapes: one video, a list of
 * choices, or a reason for finding none. The first two share VideoMembers, so a video is described
 * alike in both. Text whose content varies goes through JsonString, while numbers and fixed words
 * are written directly.
 */
#include "page_video/find_answer.h"

#include <charconv>
#include <cmath>

#include "page_video/video_choice.h"

namespace xm {
namespace {

const char* FormName(VideoForm form) {
  switch (form) {
    case VideoForm::HlsList:
      return "hls";
    case VideoForm::DashManifest:
      return "dash";
    case VideoForm::TwoStreams:
      return "two-streams";
    case VideoForm::File:
      break;
  }
  return "file";
}

// Not through printf: the locale's decimal mark may be a comma.
void AppendSeconds(std::string& json, double seconds) {
  char number[32];
  // Fixed notation with three decimals, so 12.5 is written as 12.500 and no exponent appears.
  const auto written =
      std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 3);
  json.append(number, written.ptr);
}

// Longer than this is no position in any video (some 115 days).
constexpr double kLongestSeconds = 1e7;

// The members of one video's object, without its braces.
std::string VideoMembers(const PageVideo& video, std::string_view files) {
  std::string json = "\"form\":";
  json += JsonString(FormName(video.form));
  json += ",\"address\":" + JsonString(video.address);
  if (video.form == VideoForm::TwoStreams)
    json += ",\"second\":" + JsonString(video.second_address);
  json += ",\"duration\":";
  // JSON has no infinity or NaN, so both become null here; the "live" member below tells an
  // endless stream from an unknown length.
  if (std::isfinite(video.duration)) {
    AppendSeconds(json, video.duration);
  } else {
    json += "null";
  }
  const bool live = std::isinf(video.duration) && video.duration > 0;
  if (live) json += ",\"live\":true";
  // An endless stream gets no start, even when the page's player had a position.
  if (video.position && !live) {
    const double at = *video.position;
    json += ",\"start\":";
    // A position that is NaN, infinite, negative or too large becomes 0; the member is still
    // written, so the relay page is told to start at the beginning.
    AppendSeconds(json, std::isfinite(at) && at > 0 && at < kLongestSeconds ? at : 0);
  }
  if (video.form == VideoForm::File) json += ",\"files\":" + JsonString(files);
  return json;
}

}  // namespace

std::string FindAnswerJson(const PageVideo& video, std::string_view files, std::string_view title) {
  // The title goes inside the "video" object, so the two closing braces come after it. In the list
  // of choices it stands beside the array, once for all of them.
  std::string json = "{\"video\":{" + VideoMembers(video, files);
  if (!title.empty()) json += ",\"title\":" + JsonString(title);
  json += "}}";
  return json;
}

std::string FindAnswerJson(const std::vector<VideoCandidate>& choices, std::string_view files,
                           std::string_view title) {
  std::string json = "{\"choices\":[";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) json += ",";
    json += "{" + VideoMembers(choices[i].video, files) +
            ",\"label\":" + JsonString(ChoiceLabel(choices[i], static_cast<int>(i) + 1)) + "}";
  }
  json += "]";
  if (!title.empty()) json += ",\"title\":" + JsonString(title);
  json += "}";
  return json;
}

std::string FindAnswerJson(NoVideo why) {
  switch (why) {
    case NoVideo::Protected:
      return R"({"none":"protected"})";
    case NoVideo::PageFailed:
      return R"({"none":"page-failed"})";
    case NoVideo::WaitsForClick:
      return R"({"none":"waits-for-click"})";
    case NoVideo::NotFound:
      break;
  }
  // Also the answer for a value outside the enumeration, so the caller gets valid JSON either way.
  return R"({"none":"not-found"})";
}

}  // namespace xm
