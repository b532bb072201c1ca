#pragma once

#include <string>

// Putting a finished download in its place in the download folder, never over a file there.
namespace xm {

// Where a finished download went: its name in the folder, or the error that kept it out
// (EEXIST: every numbered name up to the limit is taken).
struct PlacedDownload {
  int error = 0;
  std::string name;
};

// How many numbered names ("名字(1).txt", ...) a download tries before it gives up.
constexpr int kMaxNumberedNames = 9999;

// Gives the finished file `temp` in the folder `dir_fd` the first free name of
// NumberedName(name, 0), NumberedName(name, 1), ... A name is taken the moment it is given, so two
// downloads of one name, or a file the user saves meanwhile, never replace each other. Where the
// file system cannot rename without replacing, the file is linked to its name and the temporary
// name removed. On failure `temp` is left as it is.
PlacedDownload PlaceDownload(int dir_fd, const std::string& temp, const std::string& name);

// Moves `from` to `to` in `dir_fd` by a hard link and the removal of `from`: fails with EEXIST,
// changing nothing, when `to` exists. Returns 0 or an errno value.
int MoveByLink(int dir_fd, const std::string& from, const std::string& to);

}  // namespace xm
