#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filters/site_list_file.h"

namespace xm {
namespace {

constexpr const char* kHeader = "# header";

// A list the user wrote by hand: a comment, a blank line, mixed case, stray blanks, no newline
// at its end.
constexpr const char* kUsers = "# my own note\nExample.ORG\n\n  Video.Example.com \nlast.example";

TEST(SiteListFile, ReadsTheSitesInLowerCaseWithoutComments) {
  EXPECT_EQ(SitesListed(kUsers),
            (std::set<std::string>{"example.org", "video.example.com", "last.example"}));
}

TEST(SiteListFile, ChangesOnlyTheLineOfTheSite) {
  struct Case {
    const char* text;
    const char* site;
    bool listed;
    const char* expected;
  };
  const Case cases[] = {
      // Added at the end, every line of the user's kept as written.
      {kUsers, "new.example", true,
       "# my own note\nExample.ORG\n\n  Video.Example.com \nlast.example\nnew.example\n"},
      // Already there in another case: nothing changes.
      {kUsers, "example.org", true, kUsers},
      // Taken out whatever its case and blanks; the rest stays where it was.
      {kUsers, "video.example.com", false, "# my own note\nExample.ORG\n\nlast.example"},
      {kUsers, "EXAMPLE.org", false, "# my own note\n\n  Video.Example.com \nlast.example"},
      // A comment that happens to name the site is the user's own.
      {"#a.example\na.example\nA.example\n", "a.example", false, "#a.example\n"},
      {kUsers, "absent.example", false, kUsers},
      // A new list gets the header.
      {"", "a.example", true, "# header\na.example\n"},
      {"\n\n", "a.example", true, "# header\na.example\n"},
      {"", "a.example", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SiteListWith(c.text, c.site, c.listed, kHeader), c.expected)
        << c.site << (c.listed ? " in " : " out of ") << c.text;
  }
}

}  // namespace
}  // namespace xm
