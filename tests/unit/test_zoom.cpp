#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zoom/site_zoom_store.h"
#include "zoom/zoom_steps.h"

namespace xm {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ZoomSteps, StepUpAndDownFromAnyPercent) {
  const struct {
    int from, up, down;
  } kCases[] = {
      {100, 110, 90},  {90, 100, 80},   {30, 50, 30},
      {300, 300, 240}, {133, 150, 120},  // steps that are not multiples of ten
      {105, 110, 100},                   // between two steps, as a hand-edited file might leave it
      {5, 30, 30},     {999, 300, 300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(ZoomStepUp(c.from), c.up);
    EXPECT_EQ(ZoomStepDown(c.from), c.down);
  }
}

// The default step is the box's own look, text-only at its text size; every step up makes both
// the text and the pictures at least as large as the step below, every step down at most as
// large.
TEST(ZoomSteps, LookKeepsTextAndPicturesGrowingWithTheSteps) {
  EXPECT_EQ(ZoomLookAt(100, 0.875), (ZoomLook{true, 0.875}));
  EXPECT_EQ(ZoomLookAt(110, 0.875), (ZoomLook{false, 1.1}));
  EXPECT_EQ(ZoomLookAt(90, 0.875), (ZoomLook{false, 0.9 * 0.875}));
  EXPECT_EQ(ZoomLookAt(110, 1.25), (ZoomLook{false, 1.1 * 1.25}));
  EXPECT_EQ(ZoomLookAt(90, 1.25), (ZoomLook{false, 0.9}));
  for (double text_size : {0.75, 0.875, 1.0, 1.25, 1.5}) {
    SCOPED_TRACE(text_size);
    // Text is drawn at the level either way; pictures only when the whole page zooms.
    const auto text = [](ZoomLook look) { return look.level; };
    const auto pictures = [](ZoomLook look) { return look.text_only ? 1.0 : look.level; };
    for (size_t i = 1; i < kZoomSteps.size(); ++i) {
      const ZoomLook below = ZoomLookAt(kZoomSteps[i - 1], text_size);
      const ZoomLook above = ZoomLookAt(kZoomSteps[i], text_size);
      EXPECT_LT(text(below), text(above)) << kZoomSteps[i];
      EXPECT_LE(pictures(below), pictures(above)) << kZoomSteps[i];
    }
  }
}

class SiteZoomStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xm-zoom-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/page-zoom.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& contents) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << contents;
  }
  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_, file_;
};

TEST_F(SiteZoomStoreTest, EachSiteKeepsItsStepAndTheDefaultForgetsIt) {
  EXPECT_EQ(StoredSiteZoom(file_, "www.example.com"), 100);
  ASSERT_TRUE(StoreSiteZoom(file_, "www.example.com", 120));
  ASSERT_TRUE(StoreSiteZoom(file_, "127.84.73.1", 67));
  ASSERT_TRUE(StoreSiteZoom(file_, "www.example.com", 133));
  EXPECT_EQ(Read(), "[zoom]\r\nwww.example.com=133\r\n127.84.73.1=67\r\n");
  EXPECT_EQ(StoredSiteZoom(file_, "WWW.Example.com"), 133);
  EXPECT_EQ(StoredSiteZoom(file_, "example.com"), 100);

  ASSERT_TRUE(StoreSiteZoom(file_, "www.example.com", 100));
  EXPECT_EQ(Read(), "[zoom]\r\n127.84.73.1=67\r\n");
  EXPECT_EQ(StoredSiteZoom(file_, "www.example.com"), 100);
}

// What a hand, a crash of another program or a planted file leaves there gives the default, and
// the next zoom still writes a good file.
TEST_F(SiteZoomStoreTest, AnythingButAStepGivesTheDefault) {
  for (const char* value : {"", "abc", "105", "1000", "-110", "0x6E", "110abc", "0110", " 1 1 0"}) {
    SCOPED_TRACE(value);
    Write(std::string("[zoom]\r\na.cn=") + value + "\r\n");
    EXPECT_EQ(StoredSiteZoom(file_, "a.cn"), 100);
  }
  Write("\xff\xfe[zo\0om]\r\na.cn=110\r\n[zoom\r\na.cn=120"s);
  EXPECT_EQ(StoredSiteZoom(file_, "a.cn"), 100);
  ASSERT_TRUE(StoreSiteZoom(file_, "a.cn", 150));
  EXPECT_EQ(StoredSiteZoom(file_, "a.cn"), 150);

  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);  // would block a reader that waited on it
  EXPECT_EQ(StoredSiteZoom(file_, "a.cn"), 100);
  EXPECT_FALSE(StoreSiteZoom(file_, "a.cn", 110));
}

TEST_F(SiteZoomStoreTest, OnlyPlainHostsAreSites) {
  const std::vector<std::string> kNotSites = {"",    "a.cn=x",  "[zoom]", ";a",
                                              "a b", "例子.cn", "a/b",    std::string(254, 'a')};
  for (const std::string& host : kNotSites) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(IsZoomSite(host));
    EXPECT_FALSE(StoreSiteZoom(file_, host, 110));
  }
  EXPECT_TRUE(IsZoomSite("xn--fsqu00a.cn"));
  EXPECT_TRUE(IsZoomSite("::1"));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(StoreSiteZoom(file_, "a.cn", 115));  // not a step
}

}  // namespace
}  // namespace xm
