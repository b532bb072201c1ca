#pragma once

#include <set>
#include <string>
#include <string_view>

// The user's list of sites taken out of ad filtering: a text file, one site a line, that the user
// may edit by hand ('#' starts a comment line). The program changes only the line of the site it
// is asked about and leaves every other line as the user wrote it.
namespace xm {

// The sites `text` lists, in lower case.
std::set<std::string> SitesListed(std::string_view text);

// `text` with `site` listed (`listed`) or not: a site that is missing gets a line of its own at
// the end; taking a site out removes every line that names it, in any case. Any other line,
// comments and blank lines included, stays as it is and where it is. `header` starts a list
// that was empty.
std::string SiteListWith(std::string_view text, std::string_view site, bool listed,
                         std::string_view header);

}  // namespace xm
