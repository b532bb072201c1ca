/*
 * Checks that playback positions survive being written to and read back from a text file on disk.
 * The fixture gives each test a fresh temporary directory, so tests share no file and leftovers
 * can be counted. Tests go through StoreResumePosition and StoredResumePosition, and look at the
 * raw bytes where the format or an untouched file matters. Besides the normal round trip they
 * cover the entry limit, damaged files, refused keys and a directory that cannot be written to.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "relay/resume_store.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

constexpr double kHour = 3600;
// An endless duration stands for a live stream, where no position can be near the end.
constexpr double kLive = std::numeric_limits<double>::infinity();

class ResumeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and
    // afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "xm-resume-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/resume.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& contents) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it. Binary mode keeps the bytes exactly as given.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << contents;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Everything in the directory but the store itself and what was set aside.
  int StrayFiles() const {
    int stray = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "resume.txt" && name.rfind("resume.txt.bad", 0) != 0) ++stray;
    }
    return stray;
  }

  std::string dir_, file_;
};

TEST_F(ResumeStoreTest, KeepsEachVideosPlaceAndForgetsTheStartAndTheEnd) {
  ASSERT_TRUE(StoreResumePosition(file_, "https://a.example/watch/1", 754.25, kHour));
  ASSERT_TRUE(StoreResumePosition(file_, "https://b.example/v.mp4", 60, 600));
  EXPECT_EQ(StoredResumePosition(file_, "https://a.example/watch/1"), 754.25);
  EXPECT_EQ(StoredResumePosition(file_, "https://b.example/v.mp4"), 60);
  EXPECT_EQ(StoredResumePosition(file_, "https://c.example/"), std::nullopt);

  // Where a position is not worth coming back to, the video is forgotten.
  const struct {
    // Too near the start (0 and 9.9 s), too near the end (0.96 of 3600 is 3456 s), an endless or
    // unknown length, and a position that is no number.
    double position, duration;
  } kNotKept[] = {{0, kHour},  {9.9, kHour}, {0.96 * kHour, kHour},
                  {60, kLive}, {60, NAN},    {NAN, 600}};
  for (const auto& c : kNotKept) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.duration);
    // A good position goes in first, so the nullopt below proves that the second call removed it.
    ASSERT_TRUE(StoreResumePosition(file_, "https://a.example/watch/1", 754.25, kHour));
    ASSERT_TRUE(StoreResumePosition(file_, "https://a.example/watch/1", c.position, c.duration));
    EXPECT_EQ(StoredResumePosition(file_, "https://a.example/watch/1"), std::nullopt);
  }
  EXPECT_EQ(StoredResumePosition(file_, "https://b.example/v.mp4"), 60);
  // The header, then one line per video: seconds with three decimals, a tab, the address.
  EXPECT_EQ(Read(file_), "xingmu-huibo resume 1\n60.000\thttps://b.example/v.mp4\n");
  EXPECT_EQ(StrayFiles(), 0);
}

TEST_F(ResumeStoreTest, KeepsOnlyTheLatestVideosUpToTheLimit) {
  for (int i = 0; i < 8; ++i) {
    // With a limit of 5, v3 to v7 are left after the eight stores. Storing v4 again adds no sixth
    // entry, and v8 then pushes out v3, which leaves v4 to v8.
    ASSERT_TRUE(StoreResumePosition(file_, "v" + std::to_string(i), 100 + i, kHour, 5));
  }
  // Watching an old one again makes it the latest.
  ASSERT_TRUE(StoreResumePosition(file_, "v4", 200, kHour, 5));
  ASSERT_TRUE(StoreResumePosition(file_, "v8", 108, kHour, 5));
  for (int i = 0; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const bool kept = i >= 4;
    EXPECT_EQ(StoredResumePosition(file_, "v" + std::to_string(i)).has_value(), kept);
  }
  EXPECT_EQ(StoredResumePosition(file_, "v4"), 200);
}

TEST_F(ResumeStoreTest, ADamagedOrForeignFileIsSetAsideAndTheStoreStartsAgain) {
  const std::string kFiles[] = {
      "",                                                  // empty
      "[zoom]\nwww.example.com=120\n",                     // somebody else's
      "xingmu-huibo resume 1\n754.250\thttps://a.exa",     // cut off mid-write
      "xingmu-huibo resume 1\nabc\thttps://a.example/\n",  // no number
      "xingmu-huibo resume 1\n-5\thttps://a.example/\n",   // no position
      "xingmu-huibo resume 1\n12\t\n",                     // no address
      "xingmu-huibo resume 9\n12\thttps://a.example/\n",   // a later format
      std::string("xingmu-huibo resume 1\n12\thttps://a\x01.example/\n"),
  };
  for (const std::string& contents : kFiles) {
    SCOPED_TRACE(contents);
    Write(contents);
    EXPECT_EQ(StoredResumePosition(file_, "https://a.example/"), std::nullopt);
    // The same .bad name serves every round, so a newly set aside file has to replace the earlier
    // one.
    EXPECT_EQ(Read(file_ + ".bad"), contents);  // kept for whoever wants to look
    ASSERT_TRUE(StoreResumePosition(file_, "https://b.example/", 30, 600));
    EXPECT_EQ(StoredResumePosition(file_, "https://b.example/"), 30);
    // After the last round the name must be free, or no directory could be created there.
    fs::remove(file_);
  }
  // A directory where the file should be is moved aside as well.
  fs::create_directory(file_);
  ASSERT_TRUE(StoreResumePosition(file_, "https://b.example/", 30, 600));
  EXPECT_EQ(StoredResumePosition(file_, "https://b.example/"), 30);
}

TEST_F(ResumeStoreTest, AFailedWriteLeavesTheFileAsItWasAndNothingBeside) {
  ASSERT_TRUE(StoreResumePosition(file_, "https://a.example/", 30, 600));
  const std::string before = Read(file_);
  // Root is not bound by permission bits, so for root the write would succeed and this part is
  // skipped.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);  // no new file can be made beside it
    EXPECT_FALSE(StoreResumePosition(file_, "https://b.example/", 40, 600));
    // The write permission has to come back, or TearDown could not empty the directory.
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(Read(file_), before);
  }
  // Names that could not be read back are refused, and the file stays as it was.
  const std::string kKeys[] = {"", "a\nb", "a\tb", std::string(4097, 'a')};
  for (const std::string& key : kKeys) {
    EXPECT_FALSE(StoreResumePosition(file_, key, 40, 600));
  }
  EXPECT_EQ(Read(file_), before);
  EXPECT_EQ(StrayFiles(), 0);
}

}  // namespace
}  // namespace xm
