/*
 * Runs the code that gives finished downloads their final names, and the clean-up of abandoned
 * temporary files, against a real directory. Each test gets a fresh folder and an open descriptor
 * for it, fills the folder, makes the call under test, then compares a snapshot of the whole
 * folder with the expected one. Comparing everything also shows that unrelated entries were
 * neither changed nor removed and that no temporary file was left over.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "downloads/download_file.h"
#include "downloads/download_name.h"
#include "files/stale_files.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

// A download folder of its own, opened as the program opens it.
class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xm-downloads-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path may be copied to dir_ only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A fatal failure in SetUp skips the test body, but TearDown still runs.
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    std::error_code ignored;
    // With an error code given, a failed removal does not throw and so cannot turn a passed test
    // into a failed one.
    fs::remove_all(dir_, ignored);
  }

  void Write(const std::string& name, const std::string& contents) const {
    // The temporary stream is destroyed at the end of this statement, so the contents are flushed
    // and the file closed before the caller goes on.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << contents;
  }
  // Every entry (links as links) with its contents, or "-> target" for a link.
  std::map<std::string, std::string> Entries() const {
    // A sorted map, because directory_iterator gives entries in no specified order.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // Links must be tested first: is_directory and ifstream follow them, so a link would
      // otherwise be reported as its target, and a dangling one as an empty file.
      if (entry.is_symlink()) {
        entries[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        entries[name] = "<dir>";
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return entries;
  }

  std::string dir_;
  int fd_ = -1;
};

// The plain name and numbers 1 to 3 are taken by two files, a directory and a dangling link. Each
// kind counts as taken, so the download gets number 4.
TEST_F(DownloadFolderTest, FinishedFileTakesTheFirstFreeNameAndReplacesNothing) {
  Write("报告.txt", "the user's own");
  Write("报告(1).txt", "an earlier download");
  fs::create_directory(dir_ + "/报告(2).txt");
  fs::create_symlink("/nowhere/报告", dir_ + "/报告(3).txt");  // never followed, never replaced
  Write(".part", "the new download");

  const PlacedDownload placed = PlaceDownload(fd_, ".part", "报告.txt");

  EXPECT_EQ(placed.error, 0);
  EXPECT_EQ(placed.name, "报告(4).txt");
  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{"报告.txt", "the user's own"},
                                                           {"报告(1).txt", "an earlier download"},
                                                           {"报告(2).txt", "<dir>"},
                                                           {"报告(3).txt", "-> /nowhere/报告"},
                                                           {"报告(4).txt", "the new download"}}));
}

TEST_F(DownloadFolderTest, DownloadsOfOneNameAllKeepTheirFiles) {
  for (const char* contents : {"first", "second", "third"}) {
    // The previous round moved .part away, so it has to be written anew each time.
    Write(".part", contents);
    EXPECT_EQ(PlaceDownload(fd_, ".part", "片.tar.gz").error, 0);
  }
  EXPECT_EQ(Entries(),
            (std::map<std::string, std::string>{
                {"片.tar.gz", "first"}, {"片(1).tar.gz", "second"}, {"片(2).tar.gz", "third"}}));
}

TEST_F(DownloadFolderTest, MissingTemporaryFileFailsAndMakesNothing) {
  const PlacedDownload placed = PlaceDownload(fd_, ".part", "报告.txt");
  EXPECT_EQ(placed.error, ENOENT);
  EXPECT_TRUE(Entries().empty());
}

// The way for file systems that cannot rename without replacing.
TEST_F(DownloadFolderTest, MoveByLinkNeverReplaces) {
  Write("taken", "the user's own");
  Write(".part", "new");
  // The refused move must leave .part where it was, or the next call would have nothing to move.
  EXPECT_EQ(MoveByLink(fd_, ".part", "taken"), EEXIST);
  EXPECT_EQ(MoveByLink(fd_, ".part", "free"), 0);
  EXPECT_EQ(Entries(),
            (std::map<std::string, std::string>{{"taken", "the user's own"}, {"free", "new"}}));
}

TEST_F(DownloadFolderTest, LeftoversOfKilledRunsGoOthersStay) {
  const pid_t gone = ::fork();
  // _exit ends the child without running the test program's exit handlers or flushing its copied
  // output buffers.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the ended child remains a zombie whose process id still exists;
  // reaping it makes the id that of a dead process.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The parent is a process other than this one that is still running, as a second copy of the
  // program would be.
  const pid_t running = ::getppid();
  Write(TempDownloadName(gone, 1), "killed half-way");
  Write(TempDownloadName(gone, 1) + ".wkdownload", "the engine's, killed half-way");
  Write(TempDownloadName(running, 1), "another copy's, still running");
  Write("报告.txt", "the user's own");
  // The link carries a dead owner's name, yet it is expected to stay, as is the file it points to.
  fs::create_symlink(dir_ + "/报告.txt", dir_ + "/" + TempDownloadName(gone, 2));

  RemoveStaleFiles(dir_, [](std::string_view name) { return TempDownloadOwner(name); });

  EXPECT_EQ(Entries(), (std::map<std::string, std::string>{
                           {TempDownloadName(running, 1), "another copy's, still running"},
                           {"报告.txt", "the user's own"},
                           {TempDownloadName(gone, 2), "-> " + dir_ + "/报告.txt"}}));
}

}  // namespace
}  // namespace xm
