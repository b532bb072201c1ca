/*
 * Reads and edits a plain text list of sites: both entry points walk the text with ForEachLine,
 * take each line's site from SiteOfLine and compare in lower case, so they agree on which lines
 * name a site.
 */
#include "filters/site_list_file.h"

#include <algorithm>
#include <cctype>

#include "text/trim.h"

namespace xm {
namespace {

// The site a line names, as written; empty for a comment or a blank line.
std::string_view SiteOfLine(std::string_view line) {
  line = Trim(line);
  return line.starts_with("#") ? std::string_view() : line;
}

std::string Lower(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Calls `each(line)` for every line of `text`, its end of line included (the last may have none).
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    each(text.substr(0, length));
    text.remove_prefix(length);
  }
}

}  // namespace

std::set<std::string> SitesListed(std::string_view text) {
  std::set<std::string> sites;
  ForEachLine(text, [&](std::string_view line) {
    const std::string_view site = SiteOfLine(line);
    if (!site.empty()) sites.insert(Lower(site));
  });
  return sites;
}

std::string SiteListWith(std::string_view text, std::string_view site, bool listed,
                         std::string_view header) {
  const std::string wanted = Lower(Trim(site));
  // An empty name would equal every comment and blank line, for which SiteOfLine is empty too, and
  // unlisting it would delete them all.
  if (wanted.empty()) return std::string(text);
  std::string out;
  bool found = false;
  ForEachLine(text, [&](std::string_view line) {
    const bool names_it = Lower(SiteOfLine(line)) == wanted;
    found = found || names_it;
    if (!names_it || listed) out.append(line);
  });
  if (!listed || found) return out;
  if (Trim(text).empty()) {
    out.clear();
    out.append(header);
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
  } else if (!out.ends_with('\n')) {
    // Without this, a last line that lacks its line end would run into the new site: "a.com" plus
    // "b.com" would give "a.comb.com".
    out += '\n';
  }
  out.append(wanted).append("\n");
  return out;
}

}  // namespace xm
