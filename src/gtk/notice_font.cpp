/*
 * Looks for the font beside the running executable first, then in the compiled-in data directory,
 * and registers the first regular file found with fontconfig's current configuration, for this
 * process alone.
 */
#include "notice_font.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <string>

namespace xm {
namespace {

constexpr const char* kFontFile = "notice-serif.otf";

// The directory of the running program's file, or "" where it cannot be told.
std::string ProgramDirectory() {
  g_autofree gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  if (target == nullptr) return "";
  g_autofree gchar* directory = g_path_get_dirname(target);
  return directory;
}

}  // namespace

void AddNoticeFont() {
  for (const std::string& directory : {ProgramDirectory(), std::string(XINGMU_DATA_DIR)}) {
    // An empty directory would leave a bare file name, looked up in the working directory.
    if (directory.empty()) continue;
    g_autofree gchar* path = g_build_filename(directory.c_str(), kFontFile, nullptr);
    if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) continue;
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path));
    return;
  }
}

}  // namespace xm
