// What "添加" plays when the edit box holds more (or less) than an address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_video/pasted_address.h"

namespace xm {
namespace {

TEST(AddressesToTryTest, TheAddressInSharedOrTypedText) {
  using Tries = std::vector<std::string>;
  const struct {
    const char* pasted;
    // In the order they are to be tried: one entry when the text names http or https, two when the
    // scheme had to be supplied, none when no address was found.
    Tries tries;
  } kCases[] = {
      {"https://v.example.com/watch/1?t=3#c", {"https://v.example.com/watch/1?t=3#c"}},
      // What the sites' share buttons copy.
      {"【4K】标题 BV1xx411c7mD https://b23.tv/AbC12  来自分享", {"https://b23.tv/AbC12"}},
      {"7.66 复制打开，看看【作品】 https://v.example.com/ZkX9/ 复制此链接",
       {"https://v.example.com/ZkX9/"}},
      {"【标题】https://v.example.com/x?a=1&b=2】", {"https://v.example.com/x?a=1&b=2"}},
      {"看这个：http://v.example.com/1.html，很好看。", {"http://v.example.com/1.html"}},
      {"(see HTTPS://V.example.com/a).", {"HTTPS://V.example.com/a"}},
      {"标题\xe3\x80\x80https://v.example.com/a\xe3\x80\x80来自", {"https://v.example.com/a"}},
      {"two: https://a.example/1 https://b.example/2", {"https://a.example/1"}},
      // Typed without the scheme: the secure one first.
      {"www.example.com/video/BV1xx",
       {"https://www.example.com/video/BV1xx", "http://www.example.com/video/BV1xx"}},
      {"  v.example.com  ", {"https://v.example.com", "http://v.example.com"}},
      {"127.84.73.8:38471/watch/a.html",
       {"https://127.84.73.8:38471/watch/a.html", "http://127.84.73.8:38471/watch/a.html"}},
      {"localhost:8080", {"https://localhost:8080", "http://localhost:8080"}},
      {"标题 BV1xx v.example.com/a 来自分享",
       {"https://v.example.com/a", "http://v.example.com/a"}},
      // No address.
      {"", {}},
      {"   ", {}},
      {"【4K】标题 BV1xx411c7mD 来自分享", {}},
      {"版本 4.5 很好", {}},
      {"https://", {}},
      {"ftp://v.example.com/a", {}},
      {"javascript:alert(1)", {}},
      {"user@v.example.com", {}},
      {"999.1.1.1/a", {}},
      {"v.example.com:port/a", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pasted);
    // Comparing whole vectors checks order and count too, so a second address or a swapped
    // https/http pair fails the case.
    EXPECT_EQ(AddressesToTry(c.pasted), c.tries);
  }
}

}  // namespace
}  // namespace xm
