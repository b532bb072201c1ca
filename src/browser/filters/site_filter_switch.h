#pragma once

#include <string>

// The user's per-site switch of ad filtering: the sites whose pages are not filtered, kept in
// $XDG_CONFIG_HOME/xingmu-huibo/unfiltered-sites.txt, one a line.
namespace xm {

// The site of a web address: its registrable domain ("https://www.bilibili.com/x" ->
// "bilibili.com"), or the host itself for an IP address or a name with no public suffix; empty
// for anything but http and https (the program's own pages, about:blank).
std::string SiteOf(const char* uri);

// Whether the user took `site` out of filtering.
bool SiteUnfiltered(const std::string& site);

// Takes `site` out of filtering or puts it back, and saves the list at once (what another copy
// of the program saved meanwhile is kept). A list that cannot be saved is said on stderr and
// holds for this run.
void SetSiteUnfiltered(const std::string& site, bool unfiltered);

}  // namespace xm
