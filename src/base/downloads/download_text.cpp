/*
 * Turns byte counts and failure causes into the Chinese lines shown for a download. ByteSizeText
 * picks the unit and lets Cut write the digits; ProgressText joins two such sizes with a
 * percentage, and RunningText and DoneText put fixed words around the results. Everything is
 * computed from the arguments, with no shared state, so the calls need no order.
 */
#include "downloads/download_text.h"

#include <cstdio>

namespace xm {
namespace {

// Between the parts of a status line: an ideographic space, as Chinese text sets them apart.
constexpr std::string_view kGap = "\u3000";

// `value / unit` with `decimals` digits after the point, cut rather than rounded.
std::string Cut(std::uint64_t value, std::uint64_t unit, int decimals) {
  const std::uint64_t scale = decimals == 1 ? 10 : 100;
  // The product is formed in 128 bits because a large byte count times 100 can pass 64. For 1536
  // bytes in KB, 1536 * 10 / 1024 gives 15, written as "1.5".
  const auto scaled =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * scale / unit);
  char text[32];
  // The remainder is padded to `decimals` digits: a scaled value of 107 must read "1.07", not
  // "1.7".
  std::snprintf(text, sizeof text, "%llu.%0*llu", static_cast<unsigned long long>(scaled / scale),
                decimals, static_cast<unsigned long long>(scaled % scale));
  return text;
}

}  // namespace

std::string ByteSizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes < kKiB) return std::to_string(bytes) + " 字节";
  // Cutting matters at the upper edge: 1048575 bytes still falls here and reads "1023.9 KB", not
  // "1024.0 KB".
  if (bytes < kMiB) return Cut(bytes, kKiB, 1) + " KB";
  if (bytes < kGiB) return Cut(bytes, kMiB, 1) + " MB";
  return Cut(bytes, kGiB, 2) + " GB";
}

double ProgressFraction(std::uint64_t received, std::uint64_t total) {
  // The same test as in ProgressText, so the bar and the text agree on when the total is usable;
  // it also keeps a zero out of the division.
  if (total == 0 || received > total) return -1;
  return static_cast<double>(received) / static_cast<double>(total);
}

std::string ProgressText(std::uint64_t received, std::uint64_t total) {
  if (total == 0 || received > total) return ByteSizeText(received);
  // Cut, so that 100% shows only once every byte is in.
  const auto percent = static_cast<unsigned>(static_cast<long double>(received) * 100 / total);
  return ByteSizeText(received) + " / " + ByteSizeText(total) + "（" + std::to_string(percent) +
         "%）";
}

std::string RunningText(std::uint64_t received, std::uint64_t total) {
  return "正在下载" + std::string(kGap) + ProgressText(received, total);
}

std::string DoneText(std::uint64_t size, std::string_view folder) {
  return "已完成" + std::string(kGap) + ByteSizeText(size) + std::string(kGap) + "保存在 " +
         std::string(folder);
}

std::string FailedText(DownloadFailure failure, int status) {
  std::string reason;
  switch (failure) {
    case DownloadFailure::Network:
      reason = "网络出错，文件没有下载下来";
      break;
    case DownloadFailure::Interrupted:
      reason = "连接中断，文件没有下载完整";
      break;
    case DownloadFailure::ServerError:
      reason = "服务器没有给出文件（错误 " + std::to_string(status) + "）";
      break;
    case DownloadFailure::NoFolder:
      reason = "无法创建下载文件夹";
      break;
    case DownloadFailure::CannotWrite:
      reason = "无法写入下载文件夹（没有权限或磁盘已满）";
      break;
    case DownloadFailure::NoFreeName:
      reason = "下载文件夹里同名的文件太多";
      break;
    case DownloadFailure::PageMovedOn:
      reason = "网页在文件开始下载前转到了别处，请在网页上再下载一次";
      break;
  }
  return "失败：" + reason;
}

std::string CancelledText() {
  return "已取消";
}

std::string OpenFolderFailedText() {
  return "无法打开所在文件夹：这台电脑上没有找到文件管理器";
}

}  // namespace xm
