#pragma once

#include <string>
#include <string_view>

namespace xm {

// The origin of an http or https address as a server sees it: "scheme://host" with the port only
// when it is not the scheme's own, scheme and host in lower case. Empty for anything else.
std::string OriginOf(std::string_view address);

// The address without its "#..." part, which never reaches a server.
std::string_view WithoutFragment(std::string_view address);

// The name of the address's last path segment in lower case ("index.m3u8"), without its query.
std::string LastPathSegment(std::string_view address);

}  // namespace xm
