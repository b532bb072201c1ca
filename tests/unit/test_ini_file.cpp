#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "text/encoding.h"
#include "ini/ini_file.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Runs `body` in a child process and gives its exit status (-1 if it did not exit normally).
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xm-ini-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The names of everything in the directory.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string dir_;
};

TEST_F(IniFileTest, NewFileHoldsTheSectionAndKeyLineInCodePage936) {
  const std::string name = "7351视频播放器宽度.ini";
  ASSERT_TRUE(
      WriteIniText(Utf8ToCp936(Path(name)), Utf8ToCp936("配置"), Utf8ToCp936("宽度"), "1022"));
  // The file name on disk is UTF-8; the contents stay code page 936.
  EXPECT_EQ(ReadFile(Path(name)), "[\xC5\xE4\xD6\xC3]\r\n\xBF\xED\xB6\xC8=1022\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{name});
  EXPECT_EQ(ReadIniText(Utf8ToCp936(Path(name)), Utf8ToCp936("配置"), Utf8ToCp936("宽度"), "0"),
            "1022");
}

TEST_F(IniFileTest, ReaderFindsKeysByTheProfileRules) {
  const std::string file = Path("sizes.ini");
  const std::string section = Utf8ToCp936("配置");
  WriteFile(file,
            "; comment=1\r\n"
            "orphan=before any section\r\n"
            "[Other]\r\n"
            "width=other\r\n"
            " [ " +
                section +
                " ] trailing words\r\n"
                "  Width = 640 \r\n" +
                Utf8ToCp936("宽度") +
                "=1022\n"
                "empty=\r\n"
                "blank=   \r\n"
                "quoted= \"  a b  \" \r\n"
                "single='x'\r\n"
                "mismatched=\"x'\r\n"
                "lone=\"\r\n"
                "inner=a \"b\" c\r\n"
                "semicolon=1 ; not a comment\r\n"
                "dup=first\r\n"
                "dup=second\r\n"
                "; commented=1\r\n"
                "noequals\r\n"
                "[" +
                section +
                "]\r\n"
                "late=second section\r\n"
                "[\x81\x41]\r\n"
                "k=upper second byte\r\n"
                "[last]\r\n"
                "k=no line end");
  const struct {
    std::string section;
    std::string key;
    std::string expected;
  } kCases[] = {
      {section, Utf8ToCp936("宽度"), "1022"},
      {section, "width", "640"},
      {" \t" + section, "\x01WIDTH ", "640"},  // blanks and control bytes around names
      {section, "empty", ""},                  // present but empty: not the default
      {section, "blank", ""},
      {section, "quoted", "  a b  "},
      {section, "single", "x"},
      {section, "mismatched", "\"x'"},
      {section, "lone", "\""},
      {section, "inner", "a \"b\" c"},
      {section, "semicolon", "1 ; not a comment"},
      {section, "dup", "first"},
      {section, "late", "default"},  // only the first section of a name counts
      {section, "noequals", "default"},
      {section, "commented", "default"},
      {section, "; commented", "default"},
      {section, "orphan", "default"},
      {"OTHER", "WIDTH", "other"},
      {section, Utf8ToCp936("宽"), "default"},
      {section, Utf8ToCp936("宽度x"), "default"},
      {Utf8ToCp936("配置x"), Utf8ToCp936("宽度"), "default"},
      {Utf8ToCp936("配"), Utf8ToCp936("宽度"), "default"},
      {"\x81\x41", "K", "upper second byte"},
      {"\x81\x61", "k", "default"},  // the second byte of a character is not case-folded
      {"last", "k", "no line end"},
      {"", "width", ""},  // an empty name gives the empty text, not the default
      {section, " \t", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.section + " / " + c.key);
    EXPECT_EQ(ReadIniText(file, c.section, c.key, "default"), c.expected);
  }

  EXPECT_EQ(ReadIniText("  " + file, "other", "width", "default"), "other");
  EXPECT_EQ(ReadIniText("", "other", "width", "default"), "");
  EXPECT_EQ(ReadIniText(Path("missing.ini"), "other", "width", " 7 "), " 7 ");
  EXPECT_EQ(ReadIniText(dir_, "other", "width", "7"), "7");  // a directory
}

TEST_F(IniFileTest, ValueIsCutToTheBuffer) {
  const std::string file = Path("long.ini");
  const std::string kx(10239, 'x');
  const std::string two_byte = "\xBF\xED";
  WriteFile(file, "[s]\r\nexact=" + kx + "\r\nlonger=" + kx + "yz\r\nsplit=" + kx.substr(1) +
                      two_byte + "\r\nquoted=\"" + kx + "\"\r\n");
  EXPECT_EQ(ReadIniText(file, "s", "exact", ""), kx);
  EXPECT_EQ(ReadIniText(file, "s", "longer", ""), kx);
  EXPECT_EQ(ReadIniText(file, "s", "split", ""), kx.substr(1));  // no half character at the end
  EXPECT_EQ(ReadIniText(file, "s", "quoted", ""), kx);
}

TEST_F(IniFileTest, OnlyTheFirstMebibyteIsRead) {
  const std::string file = Path("big.ini");
  std::string contents = "[s]\r\nearly=1\r\n";
  // The bound falls inside the value of "crossing".
  contents += "filler=" + std::string((1 << 20) - contents.size() - 23, 'f') + "\r\n";
  contents += "crossing=123456789\r\nlate=2\r\n";
  ASSERT_EQ(contents.find("crossing=12345"), (1u << 20) - 14);
  WriteFile(file, contents);
  EXPECT_EQ(ReadIniText(file, "s", "early", "d"), "1");
  EXPECT_EQ(ReadIniText(file, "s", "crossing", "d"), "d");  // the line crossing the bound is gone
  EXPECT_EQ(ReadIniText(file, "s", "late", "d"), "d");

  // A file the reader would cut is not rewritten: that would lose its tail.
  EXPECT_FALSE(WriteIniText(file, "s", "early", ""));
  EXPECT_EQ(ReadFile(file), contents);
}

TEST_F(IniFileTest, RewriteChangesOnlyTheOneKey) {
  const struct {
    const char* before;
    const char* section;
    const char* key;
    const char* after;
  } kCases[] = {
      {"; top\r\n[a]\r\nk = old ; c\r\nx=1\n\r\n[b]\r\nk=b\r\n", "A", "K",
       "; top\r\n[a]\r\nK=new\r\nx=1\n\r\n[b]\r\nk=b\r\n"},
      {"[a]\r\nk=old", "a", "k", "[a]\r\nk=new"},
      {"[a]\r\nx=1\r\n\r\n[b]\r\ny=2", "a", "k", "[a]\r\nx=1\r\nk=new\r\n\r\n[b]\r\ny=2"},
      {"[a]\r\nx=1", "a", "k", "[a]\r\nx=1\r\nk=new\r\n"},
      {"[a]", "a", "k", "[a]\r\nk=new\r\n"},
      {"[a]\r\nx=1", "b", "k", "[a]\r\nx=1\r\n[b]\r\nk=new\r\n"},
      {"[a]\nx=1\n", "b", "k", "[a]\nx=1\n[b]\r\nk=new\r\n"},
      {"[a]\r\n[a]\r\nk=1\r\n", "a", "k", "[a]\r\nk=new\r\n[a]\r\nk=1\r\n"},
      {"k=0\r\n[a]\r\nk=1\r\n", "a", "k", "k=0\r\n[a]\r\nk=new\r\n"},
      {"", "s", "k", "[s]\r\nk=new\r\n"},
  };
  const std::string file = Path("rewrite.ini");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    WriteFile(file, c.before);
    ASSERT_TRUE(WriteIniText(file, c.section, c.key, "new"));
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_EQ(ReadIniText(file, c.section, c.key, "default"), "new");
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"rewrite.ini"});
}

TEST_F(IniFileTest, RemovalTakesOutOnlyTheKeysLine) {
  const struct {
    const char* before;
    const char* key;
    const char* after;
  } kCases[] = {
      {"; top\r\n[a]\r\nx=1\r\n K = 2 \r\ny=3\n[b]\r\nk=4\r\n", "k",
       "; top\r\n[a]\r\nx=1\r\ny=3\n[b]\r\nk=4\r\n"},
      {"[a]\r\nk=1", "k", "[a]\r\n"},
      {"[a]\nk=1\nk=2\n", "k", "[a]\nk=2\n"},  // the first one, the one a read finds
      {"[a]\r\nx=1\r\n", "k", "[a]\r\nx=1\r\n"},
      {"k=0\r\n[b]\r\nk=1\r\n", "k", "k=0\r\n[b]\r\nk=1\r\n"},
  };
  const std::string file = Path("zoom.ini");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    WriteFile(file, c.before);
    ASSERT_TRUE(RemoveIniKeyAt(file, "a", c.key));
    EXPECT_EQ(ReadFile(file), c.after);
  }
  // Nothing to take out of a missing file: none is made.
  EXPECT_TRUE(RemoveIniKeyAt(Path("missing.ini"), "a", "k"));
  EXPECT_EQ(Entries(), std::set<std::string>{"zoom.ini"});
  // A link at the name is left as it is.
  ASSERT_EQ(::symlink(file.c_str(), Path("link.ini").c_str()), 0);
  WriteFile(file, "[a]\r\nk=1\r\n");
  EXPECT_FALSE(RemoveIniKeyAt(Path("link.ini"), "a", "k"));
  EXPECT_EQ(ReadFile(file), "[a]\r\nk=1\r\n");
}

// Files that an editor saved with a byte-order mark, as text in each encoding (UTF-16 text is
// given as UTF-16 and laid out in bytes here, independently of the reader).
enum class Marked { Utf8, Utf16Le, Utf16Be };

std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// The file's bytes: its mark, then the text (given both ways) in its encoding.
std::string MarkedFile(Marked encoding, std::string_view utf8, std::u16string_view utf16) {
  switch (encoding) {
    case Marked::Utf8:
      return "\xEF\xBB\xBF" + std::string(utf8);
    case Marked::Utf16Le:
      return "\xFF\xFE" + Utf16Bytes(utf16, false);
    case Marked::Utf16Be:
      return "\xFE\xFF" + Utf16Bytes(utf16, true);
  }
  return "";
}

class MarkedIniFileTest : public IniFileTest, public ::testing::WithParamInterface<Marked> {};

INSTANTIATE_TEST_SUITE_P(Encodings, MarkedIniFileTest,
                         ::testing::Values(Marked::Utf8, Marked::Utf16Le, Marked::Utf16Be),
                         [](const auto& info) {
                           return std::string(info.param == Marked::Utf8      ? "Utf8"
                                              : info.param == Marked::Utf16Le ? "Utf16Le"
                                                                              : "Utf16Be");
                         });

TEST_P(MarkedIniFileTest, ReaderFindsNamesAndValuesInTheFilesEncoding) {
  const std::string file = Path("marked.ini");
  WriteFile(file, MarkedFile(GetParam(),
                             "; 注释\r\n[其他]\r\n宽度=1\r\n [ 配置 ] \r\n 宽度 = 1280 \r\n"
                             "Title='星幕 汇播'\r\n",
                             u"; 注释\r\n[其他]\r\n宽度=1\r\n [ 配置 ] \r\n 宽度 = 1280 \r\n"
                             u"Title='星幕 汇播'\r\n"));
  const std::string section = Utf8ToCp936("配置");
  EXPECT_EQ(ReadIniText(file, section, Utf8ToCp936("宽度"), "d"), "1280");
  EXPECT_EQ(ReadIniText(file, section, "TITLE", "d"), Utf8ToCp936("星幕 汇播"));
  EXPECT_EQ(ReadIniText(file, section, Utf8ToCp936("高度"), "d"), "d");
  EXPECT_EQ(ReadIniText(file, Utf8ToCp936("其他"), Utf8ToCp936("宽度"), "d"), "1");
}

// A save changes the one key and leaves one file in its own encoding: no second section in code
// page 936 beside the one the user edited.
TEST_P(MarkedIniFileTest, RewriteKeepsTheFilesEncoding) {
  const std::string file = Path("marked.ini");
  WriteFile(file, MarkedFile(GetParam(), "; 注释\r\n[配置]\r\n宽度=800\r\n[其他]\r\nk=1",
                             u"; 注释\r\n[配置]\r\n宽度=800\r\n[其他]\r\nk=1"));
  const std::string section = Utf8ToCp936("配置");
  ASSERT_TRUE(WriteSharedIniTextAt(file, section, Utf8ToCp936("宽度"), "1022"));
  ASSERT_TRUE(WriteIniText(file, section, Utf8ToCp936("高度"), Utf8ToCp936("五百")));
  ASSERT_TRUE(WriteIniText(file, Utf8ToCp936("新"), "k", "2"));
  EXPECT_EQ(ReadFile(file),
            MarkedFile(
                GetParam(),
                "; 注释\r\n[配置]\r\n宽度=1022\r\n高度=五百\r\n[其他]\r\nk=1\r\n[新]\r\nk=2\r\n",
                u"; 注释\r\n[配置]\r\n宽度=1022\r\n高度=五百\r\n[其他]\r\nk=1\r\n[新]\r\nk=2\r\n"));
  EXPECT_EQ(ReadIniText(file, section, Utf8ToCp936("宽度"), "d"), "1022");
  EXPECT_EQ(Entries(), std::set<std::string>{"marked.ini"});

  // What the encoding cannot hold is refused, and the file stays as it was.
  const std::string before = ReadFile(file);
  EXPECT_FALSE(WriteIniText(file, section, Utf8ToCp936("宽度"), "\x81"));  // half a character
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(IniFileTest, WhatIsNotTextInAMarkedFileSurvivesARewrite) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } kCases[] = {
      // A byte that is not UTF-8, on another line.
      {"utf8", "\xEF\xBB\xBFjunk=\xFF\xC0\r\n[s]\r\nk=1\r\n",
       "\xEF\xBB\xBFjunk=\xFF\xC0\r\n[s]\r\nk=2\r\n"},
      // An unpaired surrogate (D800) and an odd last byte.
      {"utf16",
       "\xFF\xFE" + Utf16Bytes(u"j=", false) + std::string("\x00\xD8", 2) +
           Utf16Bytes(u"\r\n[s]\r\nk=1\r\n", false) + "\x7F",
       "\xFF\xFE" + Utf16Bytes(u"j=", false) + std::string("\x00\xD8", 2) +
           Utf16Bytes(u"\r\n[s]\r\nk=2\r\n", false) + "\x7F"},
  };
  const std::string file = Path("odd.ini");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.before);
    EXPECT_EQ(ReadIniText(file, "s", "k", "d"), "1");
    ASSERT_TRUE(WriteIniText(file, "s", "k", "2"));
    EXPECT_EQ(ReadFile(file), c.after);
  }
  // Without a mark, UTF-8 is read as code page 936 bytes, as those functions do: its names do not
  // match the program's, only the same bytes do.
  WriteFile(file, "[配置]\r\n宽度=1280\r\n");
  EXPECT_EQ(ReadIniText(file, Utf8ToCp936("配置"), Utf8ToCp936("宽度"), "d"), "d");
  EXPECT_EQ(ReadIniText(file, "配置", "宽度", "d"), "1280");
}

TEST_F(IniFileTest, RewriteKeepsThePermissionBits) {
  const std::string old_file = Path("old.ini");
  WriteFile(old_file, "[s]\r\nk=1\r\n");
  ASSERT_EQ(::chmod(old_file.c_str(), 0640), 0);
  ASSERT_TRUE(WriteIniText(old_file, "s", "k", "2"));
  struct stat info {};
  ASSERT_EQ(::stat(old_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const mode_t old_mask = ::umask(027);
  const bool written = WriteIniText(Path("new.ini"), "s", "k", "2");
  ::umask(old_mask);
  ASSERT_TRUE(written);
  ASSERT_EQ(::stat(Path("new.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0666 less the umask
}

TEST_F(IniFileTest, WriterRefusesWhatWouldNotReadBack) {
  const std::string file = Path("kept.ini");
  const std::string before = "[a]\r\nk=1\r\n";
  WriteFile(file, before);
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"a", "k", "2\r\nevil=1"}, {"a", "k", "2\n"},   {"a\nb", "k", "2"}, {"a]b", "k", "2"},
      {"a", "k=x", "2"},         {"a", "[k]", "2"},   {"a", ";k", "2"},   {"", "k", "2"},
      {"a", " ", "2"},           {"a\x81", "k", "2"},  // a lead byte would swallow the ']'
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key + " / " + c.value);
    EXPECT_FALSE(WriteIniText(file, c.section, c.key, c.value));
  }
  EXPECT_FALSE(WriteIniText("", "a", "k", "2"));
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(Entries(), std::set<std::string>{"kept.ini"});
}

TEST_F(IniFileTest, SpecialFilesAreNeitherWaitedOnNorReplaced) {
  const std::string fifo = Path("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadIniText(fifo, "s", "k", "d"), "d");  // returns at once: no writer needed
  EXPECT_FALSE(WriteIniText(fifo, "s", "k", "1"));
  EXPECT_FALSE(WriteIniText(dir_, "s", "k", "1"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Entries(), std::set<std::string>{"fifo.ini"});
}

TEST_F(IniFileTest, LinkAtTheTemporaryNameIsNotFollowed) {
  const std::string file = Path("sizes.ini");
  const std::string victim = Path("victim");
  WriteFile(victim, "untouched");
  // The temporary names this process tries first: "<file>.<pid>.<n>.tmp".
  const std::string prefix = file + "." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(::symlink(victim.c_str(), (prefix + "0.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), (prefix + "1.tmp").c_str()), 0);

  ASSERT_TRUE(WriteIniText(file, "s", "k", "1"));
  EXPECT_EQ(ReadFile(file), "[s]\r\nk=1\r\n");
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  EXPECT_TRUE(fs::is_symlink(prefix + "0.tmp"));
  EXPECT_TRUE(fs::is_symlink(prefix + "1.tmp"));
  EXPECT_EQ(Entries().size(), 4u);
}

// ---- Writes into the state directory that every user of the machine shares ------------------

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(IniFileTest, SharedWriteLeavesAFileEveryUserReads) {
  const struct {
    const char* name;
    const char* before;  // nullptr: no file yet
    mode_t mode;
    const char* after;
  } kCases[] = {
      {"new.ini", nullptr, 0, "[s]\r\nk=2\r\n"},
      {"private.ini", "; mine\r\n[s]\r\nk=1\r\n", 0600, "; mine\r\n[s]\r\nk=2\r\n"},
      {"open.ini", "[s]\r\nk=1\r\n", 0666, "[s]\r\nk=2\r\n"},
  };
  const mode_t old_mask = ::umask(077);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(c.name);
    if (c.before != nullptr) {
      WriteFile(file, c.before);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    EXPECT_TRUE(WriteSharedIniText(file, "s", "k", "2"));
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_EQ(ModeOf(file), 0644u);
  }
  ::umask(old_mask);
  EXPECT_EQ(Entries(), (std::set<std::string>{"new.ini", "private.ini", "open.ini"}));
}

// Anyone may put a link at the name: the write must neither change the file it leads to nor copy
// that file's contents into the shared directory.
TEST_F(IniFileTest, SharedWriteStaysOffLinkedFiles) {
  ASSERT_EQ(::mkdir(Path("home").c_str(), 0700), 0);
  const std::string secret = Path("home/secret");
  WriteFile(secret, "[s]\r\npassword=1\r\n");
  ASSERT_EQ(::symlink(secret.c_str(), Path("symbolic.ini").c_str()), 0);
  ASSERT_EQ(::link(secret.c_str(), Path("hard.ini").c_str()), 0);

  EXPECT_FALSE(WriteSharedIniText(Path("symbolic.ini"), "s", "k", "2"));
  EXPECT_FALSE(WriteSharedIniText(Path("hard.ini"), "s", "k", "2"));

  EXPECT_EQ(ReadFile(secret), "[s]\r\npassword=1\r\n");
  EXPECT_TRUE(fs::is_symlink(Path("symbolic.ini")));
  EXPECT_EQ(fs::hard_link_count(secret), 2u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"home", "symbolic.ini", "hard.ini"}));
}

// Users take turns saving into one directory: each save replaces the file the other user saved
// (runs as root, which can act as a second user).
TEST_F(IniFileTest, EachUsersSharedWriteReplacesTheOtherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as a second user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string file = Path("sizes.ini");
  constexpr uid_t kOtherUser = 65534;
  const auto write_as_other = [&](const char* value) {
    return RunInChild([&] {
      ::umask(077);
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return 10;
      if (ReadIniText(file, "s", "k", "none") != "1") return 11;
      return WriteSharedIniText(file, "s", "k", value) ? 0 : 12;
    });
  };
  const auto owner = [&] {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
  };

  const mode_t old_mask = ::umask(077);  // a user who keeps their own files private
  ASSERT_TRUE(WriteSharedIniText(file, "s", "k", "1"));
  EXPECT_EQ(write_as_other("2"), 0);
  EXPECT_EQ(ReadIniText(file, "s", "k", "none"), "2");
  EXPECT_EQ(owner(), kOtherUser);
  EXPECT_EQ(ModeOf(file), 0644u);

  ASSERT_TRUE(WriteSharedIniText(file, "s", "k", "1"));
  EXPECT_EQ(owner(), 0u);
  EXPECT_EQ(write_as_other("3"), 0);
  ::umask(old_mask);
  EXPECT_EQ(ReadIniText(file, "s", "k", "none"), "3");
  EXPECT_EQ(Entries(), std::set<std::string>{"sizes.ini"});
}

// Someone who may write to the directory plants links at the file's name, pointing at a file of
// ours that they cannot read: neither a read nor a write goes through the link, the link stays a
// link, and the private text is copied nowhere.
TEST_F(IniFileTest, LinkAtTheFileNameIsNeitherReadNorWrittenThrough) {
  const std::string secret = Path("private");
  WriteFile(secret, "[s]\r\nk=private text\r\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string file = Path("sizes.ini");
  for (const std::string& target : {secret, Path("nowhere")}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    EXPECT_EQ(ReadIniText(file, "s", "k", "default"), "default");
    EXPECT_FALSE(WriteIniText(file, "s", "k", "1"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(Path("nowhere")));
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(secret), "[s]\r\nk=private text\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"private"});
}

// Writes killed half-way leave their temporary files; the next write of the same file removes
// those whose process is gone (and this process's own), and nothing else.
TEST_F(IniFileTest, NextWriteRemovesTheTemporariesOfKilledWrites) {
  const std::string file = Path("sizes.ini");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const std::string alive =
      std::to_string(::getppid());  // still running: its write may be going on
  const std::set<std::string> stale = {"sizes.ini." + dead + ".0.tmp",
                                       "sizes.ini." + dead + ".17.tmp",
                                       "sizes.ini." + self + ".3.tmp"};
  const std::set<std::string> kept = {
      "sizes.ini." + alive + ".0.tmp",  // a running writer's
      "other.ini." + dead + ".0.tmp",   // another file's
      "sizes.ini." + dead + ".tmp",     // not the program's naming
      "sizes.ini.x" + dead + ".0.tmp", "sizes.ini." + dead + ".0.tmp.bak", "sizes.ini.-1.0.tmp",
  };
  for (const std::string& name : stale) WriteFile(Path(name), "[s]\r\nk=half");
  for (const std::string& name : kept) WriteFile(Path(name), "kept");
  const std::string linked = "sizes.ini." + dead + ".1.tmp";  // a link is not ours: it stays
  ASSERT_EQ(::symlink(Path("other.ini." + dead + ".0.tmp").c_str(), Path(linked).c_str()), 0);

  ASSERT_TRUE(WriteIniText(file, "s", "k", "1"));
  std::set<std::string> expected = kept;
  expected.insert({"sizes.ini", linked});
  EXPECT_EQ(Entries(), expected);
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(Path(name)), "kept") << name;
}

// A path given as the file system's bytes is used as it is, whatever its encoding.
TEST_F(IniFileTest, PathInAnyBytesNamesThatFile) {
  const std::string file = Path("\xB4\xB0\xBF\xDA\xFF.ini");  // not UTF-8
  ASSERT_TRUE(WriteSharedIniTextAt(file, "s", "k", "1"));
  EXPECT_EQ(ReadFile(file), "[s]\r\nk=1\r\n");
  EXPECT_EQ(ReadIniTextAt(file, "s", "k", "d"), "1");
  EXPECT_EQ(Entries(), std::set<std::string>{"\xB4\xB0\xBF\xDA\xFF.ini"});
  EXPECT_EQ(ReadIniTextAt("", "s", "k", "d"), "");
  EXPECT_FALSE(WriteSharedIniTextAt("", "s", "k", "1"));
}

TEST_F(IniFileTest, FailedWriteLeavesNoFileBehind) {
  const std::string locked = Path("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  WriteFile(locked + "/old.ini", "[s]\r\nk=1\r\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);

  // Root may write anywhere: the writer then runs as an ordinary user.
  const int status = RunInChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    if (WriteIniText(locked + "/new.ini", "s", "k", "2")) return 11;
    if (WriteIniText(locked + "/old.ini", "s", "k", "2")) return 12;
    if (WriteIniText(Path("no-such-dir/new.ini"), "s", "k", "2")) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(locked + "/old.ini"), "[s]\r\nk=1\r\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(locked)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"old.ini"});
  EXPECT_FALSE(fs::exists(Path("no-such-dir")));

  // A write that fails half-way (here: the file size limit) removes its temporary.
  const std::string file = Path("sizes.ini");
  WriteFile(file, "[s]\r\nk=1\r\n");
  const int limited = RunInChild([&] {
    const struct rlimit limit = {64, 64};
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    return WriteIniText(file, "s", "k", std::string(100, 'v')) ? 11 : 0;
  });
  EXPECT_EQ(limited, 0);
  EXPECT_EQ(ReadFile(file), "[s]\r\nk=1\r\n");
  EXPECT_EQ(Entries(), (std::set<std::string>{"locked", "sizes.ini"}));
}

TEST_F(IniFileTest, ConcurrentWritersNeverLeaveATornFile) {
  const std::string file = Path("shared.ini");
  ASSERT_TRUE(WriteIniText(file, "s", "k", "start"));
  constexpr int kWrites = 300;
  std::set<std::string> allowed = {"[s]\r\nk=start\r\n"};
  // Values of different lengths, so that a torn file would show.
  auto value = [](int writer, int i) {
    return std::string(1 + (i * 7 + writer * 13) % 40, writer == 0 ? 'a' : 'b') + std::to_string(i);
  };
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kWrites; ++i) allowed.insert("[s]\r\nk=" + value(writer, i) + "\r\n");
  }

  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = ::fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      for (int i = 0; i < kWrites; ++i) {
        if (!WriteIniText(file, "s", "k", value(writer, i))) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  // Meanwhile every read sees one whole version of the file.
  int running = 2;
  int bad_reads = 0;
  int statuses[2] = {-1, -1};
  while (running > 0) {
    if (allowed.count(ReadFile(file)) == 0) ++bad_reads;
    const std::string value_read = ReadIniText(file, "s", "k", "missing");
    if (allowed.count("[s]\r\nk=" + value_read + "\r\n") == 0) ++bad_reads;
    for (int writer = 0; writer < 2; ++writer) {
      int status = 0;
      if (statuses[writer] == -1 && ::waitpid(children[writer], &status, WNOHANG) > 0) {
        statuses[writer] = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
        --running;
      }
    }
  }
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(bad_reads, 0);
  const std::string last = ReadFile(file);
  EXPECT_TRUE(last == "[s]\r\nk=" + value(0, kWrites - 1) + "\r\n" ||
              last == "[s]\r\nk=" + value(1, kWrites - 1) + "\r\n")
      << last;
  EXPECT_EQ(Entries(), std::set<std::string>{"shared.ini"});
}

}  // namespace
}  // namespace xm
