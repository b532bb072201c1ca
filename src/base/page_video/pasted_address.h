#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xm {

// The web address in what a user pasted into the edit box, as the addresses to try in turn:
//  - the first http(s) address anywhere in the text (the 分享 buttons of video sites copy a title,
//    the address and a line of their own: "【4K】标题 BV1xx https://b23.tv/x  来自分享"), up to the
//    first blank, quote or full-width mark that ends it, without a sentence's last stop;
//  - else the first word that reads as an address without its scheme ("v.example.com/watch/1",
//    "127.0.0.1:8080/a"): as https, then as http, for a server without a secure connection;
//  - else nothing: the text holds no address.
std::vector<std::string> AddressesToTry(std::string_view pasted);

}  // namespace xm
