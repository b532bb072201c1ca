#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Where the user left each video, so that it starts there again ("续播"), kept for the user in a
// small text file: a first line naming the file, then one line per video, the latest first:
//   xingmu-huibo resume 1
//   754.250<TAB>https://www.example.com/watch/1
// A video is named by an address: at most 4096 bytes, no control characters. The file holds the
// last kResumeLimit videos. A file that is not such a file (damaged, or somebody else's) is set
// aside as "<file>.bad" and the store starts empty: it is never a reason to fail.
namespace xm {

inline constexpr std::size_t kResumeLimit = 500;

bool IsResumeKey(std::string_view key);

// Whether a position is worth coming back to: not in the first 10 s, nor in the last 5 % of a
// video of known length (`duration`, seconds; not finite for a live stream, which is never
// resumed).
bool WorthResuming(double position, double duration);

// The stored position of the video, if any.
std::optional<double> StoredResumePosition(const std::string& path, std::string_view key);

// Remembers where the video is (`position` of `duration`), or forgets it where that is not
// worth resuming. The file is replaced as a whole (written beside it, flushed, renamed), never
// written in place. False when nothing could be written.
bool StoreResumePosition(const std::string& path, std::string_view key, double position,
                         double duration, std::size_t limit = kResumeLimit);

}  // namespace xm
