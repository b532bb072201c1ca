#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

// The names a downloaded file gets in the download folder (UTF-8, as file names on Linux are).
namespace xm {

// Longest name a download is given, in bytes: below the 255 bytes a file name may have, with room
// for the "(N)" that tells it apart from a file already there.
constexpr std::size_t kMaxDownloadNameBytes = 200;

// The name a server (or a page) suggests, made safe to save under: only its last path part, no
// control or direction-changing characters, no leading dots or spaces, at most
// kMaxDownloadNameBytes with its extension and its characters kept whole. A name with nothing
// left becomes "下载文件".
std::string SafeDownloadName(std::string_view suggested);

// The n-th name to try for `name` when that one is taken: `name` itself for 0, else "名字(n).txt",
// the number before the extension ("片.tar.gz" gives "片(1).tar.gz").
std::string NumberedName(std::string_view name, int n);

// The hidden name a download is written under until it is complete:
// ".xingmu-huibo-PID-SERIAL.part".
std::string TempDownloadName(pid_t pid, unsigned serial);

// The process whose download `name` is: the temporary name above, also with the ".wkdownload"
// the web engine writes beside it; nothing for any other name.
std::optional<pid_t> TempDownloadOwner(std::string_view name);

}  // namespace xm
