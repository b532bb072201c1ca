// libFuzzer target for the names downloads are saved under: the name a server or a page suggests
// is untrusted bytes.
//
// Input: a suggested name. It is made safe; the result must be a name of one file in the folder
// (no path part, not hidden, not empty), whole UTF-8 without control characters, within the
// length limit also once numbered; the temporary-name reader must take any text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "downloads/download_file.h"
#include "downloads/download_name.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Well-formed UTF-8 with no C0 or C1 control character.
bool CleanUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = xm::SafeDownloadName(suggested);
  Check(!name.empty(), "a name");
  Check(name.size() <= xm::kMaxDownloadNameBytes, "within the length limit");
  Check(name.find_first_of("/\\") == std::string::npos, "no path part");
  Check(name.front() != '.', "not hidden");
  Check(name.front() != ' ' && name.back() != ' ', "no spaces around it");
  Check(CleanUtf8(name), "whole UTF-8, no control characters");
  Check(xm::SafeDownloadName(name) == name, "a safe name stays as it is");
  for (int n : {0, 1, xm::kMaxNumberedNames}) {
    const std::string numbered = xm::NumberedName(name, n);
    Check(numbered.size() <= 255, "a numbered name is still a file name");
    Check(CleanUtf8(numbered), "a numbered name is whole UTF-8");
  }
  (void)xm::TempDownloadOwner(suggested);
  return 0;
}
