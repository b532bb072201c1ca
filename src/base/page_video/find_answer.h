#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/json_string.h"
#include "page_video/video_picker.h"

namespace xm {

// The program's answer to the relay page that asked for a web page's video, as JSON:
//   {"video": {"form": "hls" | "dash" | "file" | "two-streams", "address": ...,
//              "second": ... (two-streams), "duration": seconds | null,
//              "live": true (a stream without end, a list that grows),
//              "files": ... (file: where the program serves the file for the relay page),
//              "start": seconds (where the page's own player was, for a video the user watched
//                       there: the relay page starts there rather than where it was left),
//              "title": the page's title, where it has one}}
//   {"choices": [{the members of "video" above, and "label": how the list names it}, ...],
//    "title": ...}: videos a viewer could not tell apart, likeliest first, for the user to choose
//   {"none": "not-found" | "protected" | "page-failed" | "waits-for-click"}
std::string FindAnswerJson(const PageVideo& video, std::string_view files,
                           std::string_view title = {});
std::string FindAnswerJson(const std::vector<VideoCandidate>& choices, std::string_view files,
                           std::string_view title = {});
std::string FindAnswerJson(NoVideo why);

}  // namespace xm
