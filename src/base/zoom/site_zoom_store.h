#pragma once

#include <string>
#include <string_view>

// The zoom step the user chose for each site, kept for the user in a small INI file:
//   [zoom]
//   www.example.com=120
// A site is a host as a web address names it: letters, digits, '.', '-', '_' and ':' (an IPv6
// address), at most 253 bytes. Anything else is no site and is never stored.
namespace xm {

bool IsZoomSite(std::string_view host);

// The step stored for the site at `path`; the default step when the file cannot be read, holds
// nothing for the site, or holds anything other than a step for it.
int StoredSiteZoom(const std::string& path, std::string_view host);

// Remembers `percent` (a step) for the site; the default step forgets it. The file is replaced as
// a whole, never written in place. False when nothing could be written.
bool StoreSiteZoom(const std::string& path, std::string_view host, int percent);

}  // namespace xm
