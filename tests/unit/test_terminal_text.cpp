#include <gtest/gtest.h>

#include <string>

#include "text/terminal_text.h"

namespace xm {
namespace {

TEST(TerminalText, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"||ads.example.com^$third-party", "||ads.example.com^$third-party"},
      {"中文 广告 ||广告.cn^", "中文 广告 ||广告.cn^"},
      // An escape sequence that would clear the screen and set the window title.
      {"\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
      {"a\rb\tc\x7f", "a\\x0Db\\x09c\\x7F"},
      // C1 controls (CSI as one character) and bytes that are no UTF-8.
      {"\xc2\x9b"
       "31m",
       "\\u009B31m"},
      {"\xff\xfe\xc0\xaf\xed\xa0\x80\xe4\xb8", "\\xFF\\xFE\\xC0\\xAF\\xED\\xA0\\x80\\xE4\\xB8"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapedForTerminal(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace xm
