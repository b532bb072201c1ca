#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the downloads window says about a download, in Chinese (UTF-8).
namespace xm {

// Why a download failed.
enum class DownloadFailure {
  Network,      // the web engine's network error
  Interrupted,  // the connection ended before the whole file came
  ServerError,  // the server answered with an error status instead of the file
  NoFolder,     // the download folder cannot be made
  CannotWrite,  // the file cannot be written there (no right, disk full)
  NoFreeName,   // every "名字(N)" up to the limit is taken
  PageMovedOn,  // the page went elsewhere before the file started, and it cannot be asked again
};

// "512 字节", "1.5 KB", "12.3 MB", "1.07 GB": 1024 to a step, cut (not rounded) to the digits
// shown, so a size never reads as the next step's.
std::string ByteSizeText(std::uint64_t bytes);

// How far a running download is: "1.5 MB / 3.0 MB（50%）", or the bytes so far when the size is not
// known (`total` 0) or was wrong (less than `received`).
std::string ProgressText(std::uint64_t received, std::uint64_t total);

// The fraction to fill a progress bar with; -1 when the size is not known.
double ProgressFraction(std::uint64_t received, std::uint64_t total);

// The status line of each state.
std::string RunningText(std::uint64_t received, std::uint64_t total);  // 正在下载 …
std::string DoneText(std::uint64_t size, std::string_view folder);     // 已完成 …
// 失败：… ; `status` is the server's HTTP status for ServerError.
std::string FailedText(DownloadFailure failure, int status = 0);
std::string CancelledText();  // 已取消

// Said under a download when the desktop has nothing to open its folder with.
std::string OpenFolderFailedText();

}  // namespace xm
