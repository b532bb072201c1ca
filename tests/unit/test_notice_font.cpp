// The notice's own serif font (data/fonts/notice-serif.otf) holds the glyphs of the notice's texts
// only: a text that it lacks would be drawn from another font. scripts/update-notice-font makes
// the font again after the texts change.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "program_windows.h"

namespace xm {
namespace {

constexpr const char* kNoticeFamily = "Xingmu Notice Serif";

TEST(NoticeFont, HoldsEveryCharacterTheNoticeDrawsInIt) {
  int faces = 0;
  FcPattern* font = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(XINGMU_NOTICE_FONT_FILE), 0,
                                    nullptr, &faces);
  ASSERT_NE(font, nullptr) << XINGMU_NOTICE_FONT_FILE << " is not a font";
  FcChar8* family = nullptr;
  FcCharSet* characters = nullptr;
  ASSERT_EQ(FcPatternGetString(font, FC_FAMILY, 0, &family), FcResultMatch);
  EXPECT_STREQ(reinterpret_cast<const char*>(family), kNoticeFamily);
  ASSERT_EQ(FcPatternGetCharSet(font, FC_CHARSET, 0, &characters), FcResultMatch);

  int units_in_the_font = 0;
  for (const UnitDesc& unit : kNoticeWindowDesc.units) {
    if (unit.font == nullptr || std::strstr(unit.font->face, kNoticeFamily) == nullptr) continue;
    ++units_in_the_font;
    std::string missing;
    const auto* text = reinterpret_cast<const FcChar8*>(unit.text);
    for (int left = static_cast<int>(std::strlen(unit.text)); left > 0;) {
      FcChar32 character = 0;
      const int length = FcUtf8ToUcs4(text, &character, left);
      ASSERT_GT(length, 0) << unit.name << ": not UTF-8";
      if (character > 0x7F && !FcCharSetHasChar(characters, character)) {
        missing.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      }
      text += length;
      left -= length;
    }
    EXPECT_EQ(missing, "") << unit.name << ": run scripts/update-notice-font";
  }
  EXPECT_EQ(units_in_the_font, 2);  // the heading and the notice's content
  FcPatternDestroy(font);
}

}  // namespace
}  // namespace xm
