/*
 * Checks how a suggested download name becomes one that can be saved, how a number is worked into
 * it when the name is taken, and how temporary names carry the id of the process that owns them.
 * The tests are tables of inputs and exact results and touch no files.
 */
#include <gtest/gtest.h>

#include <string>

#include "downloads/download_name.h"

namespace xm {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Only the part after the last slash or backslash is kept, and a name with nothing left becomes a
// default one. A control character becomes one underscore even if it takes two bytes, while
// invalid UTF-8 gives one underscore per byte.
TEST(SafeDownloadNameTest, KeepsTheNameAndNothingThatCouldHarm) {
  const struct {
    std::string suggested, saved;
  } cases[] = {
      {"报告.txt", "报告.txt"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"C:\\Users\\用户\\报告.txt", "报告.txt"},
      {"dir/", "下载文件"},
      {".bashrc", "bashrc"},
      {"...", "下载文件"},
      {"", "下载文件"},
      {" \u3000 名字 .txt \u3000", "名字 .txt"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"\xC2\x85x.txt", "_x.txt"},           // a C1 control
      {"报告\u202Etxt.exe", "报告txt.exe"},  // would read as a text file
      {"\xff\xfe"
       "ab\xe6\x8a.txt",
       "__ab__.txt"},  // not UTF-8, a cut character
  };
  for (const auto& c : cases) EXPECT_EQ(SafeDownloadName(c.suggested), c.saved) << c.suggested;
}

// The results stay within 200 bytes. 字 takes 3 bytes, so with .txt 65 of them fit (195 + 4 = 199)
// and a 66th would make 202.
TEST(SafeDownloadNameTest, LongNameIsCutBetweenCharactersAndKeepsItsExtension) {
  const struct {
    std::string suggested, saved;
  } cases[] = {
      {Repeat("字", 300) + ".txt", Repeat("字", 65) + ".txt"},
      {Repeat("a", 300) + ".tar.gz", Repeat("a", 193) + ".tar.gz"},
      {Repeat("字", 100), Repeat("字", 66)},
      // Past 16 bytes an "extension" is part of the name.
      {Repeat("x", 150) + "." + Repeat("y", 100), Repeat("x", 150) + "." + Repeat("y", 49)},
  };
  for (const auto& c : cases) {
    const std::string saved = SafeDownloadName(c.suggested);
    EXPECT_EQ(saved, c.saved);
    EXPECT_LE(saved.size(), kMaxDownloadNameBytes);
    // With its number it is still a file name (at most 255 bytes).
    EXPECT_LE(NumberedName(saved, 9999).size(), 255U);
  }
}

// Number 0 leaves the name as it is. Double extensions such as .tar.gz stay whole in either case,
// and the dot in "v1.0 release notes" starts no extension.
TEST(NumberedNameTest, PutsTheNumberBeforeTheExtension) {
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } cases[] = {
      {"报告.txt", 0, "报告.txt"},      {"报告.txt", 1, "报告(1).txt"},
      {"片.tar.gz", 2, "片(2).tar.gz"}, {"a.TAR.XZ", 3, "a(3).TAR.XZ"},
      {"README", 12, "README(12)"},     {"v1.0 release notes", 1, "v1.0 release notes(1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberedName(c.name, c.n), c.numbered) << c.name;
}

TEST(TempDownloadNameTest, OwnerIsReadBackFromOurNamesOnly) {
  EXPECT_EQ(TempDownloadOwner(TempDownloadName(4321, 7)), 4321);
  EXPECT_EQ(TempDownloadOwner(TempDownloadName(4321, 7) + ".wkdownload"), 4321);
  EXPECT_TRUE(TempDownloadName(4321, 7).starts_with("."));  // hidden while it is written
  // Each name breaks one part of the form: text after .part, no process id, id 0, an id too large,
  // no counter, or text before the leading dot.
  for (const char* other : {"报告.txt", ".xingmu-huibo-12-3.part.bak", ".xingmu-huibo--3.part",
                            ".xingmu-huibo-0-1.part", ".xingmu-huibo-99999999999-1.part",
                            ".xingmu-huibo-12-.part", "x.xingmu-huibo-12-3.part"}) {
    EXPECT_FALSE(TempDownloadOwner(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace xm
