// libFuzzer target for the stream lists a page's player asks for: an HLS playlist or a DASH
// manifest comes from the page's servers, untrusted bytes that the program reads to learn which
// servers the video's pieces are on.
//
// Input: a list's text. Every address read from it must be a piece of that text (never longer than
// it), and what the program makes of each (its kind, its origin, what it would send there) must
// come without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page_video/list_addresses.h"
#include "page_video/media_kind.h"
#include "text/web_address.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const xm::PageRequest sent{"https://site.example/watch/1", "https://site.example", "cors",
                             "cross-site"};
  const std::string_view list = "https://cdn.example/v/index.m3u8";
  for (const std::string& address : xm::AddressesInList(text)) {
    Check(address.size() <= text.size(), "an address is a piece of the list");
    (void)xm::ClassifyMedia(address, "");
    (void)xm::OriginOf(address);
    const xm::PageRequest along = xm::SentAlongWith(sent, list, address);
    Check(along.referer.size() <= sent.referer.size(), "no Referer longer than the page's");
  }
  (void)xm::ClassifyMedia(text, text);
  return 0;
}
