#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filters/filter_rules.h"

namespace xm {

// The user's own filter file: one rule a line in the basic adblock syntax.
//   ||ads.example.com^          blocks a host and its subdomains
//   @@||cdn.example.com^        allows it again, whatever blocks it
//   /banner/*/ad.js  |https://  plain patterns: '*' any text, '^' a separator, '|' either end
//   /ad[0-9]+\.js/              a regular expression between slashes
//   ...$third-party,domain=a.com|~b.a.com,script,image,match-case   options after '$'
//   ! a comment                 (so are blank lines and a "[Adblock ...]" header)
// A line that cannot be used (element hiding, an unknown option, an expression the engine lacks)
// is skipped and returned; the rest go to `builder` in their order.
struct UnusableLine {
  std::size_t number;  // from 1
  std::string text;
  std::string why;
};

std::vector<UnusableLine> AddUserRules(std::string_view text, FilterListBuilder& builder);

// How much of the user's file is read: 1 MiB, some 50,000 rules. Past it, compiling them would
// take the engine minutes and gigabytes; the rest of the file is skipped.
inline constexpr std::size_t kUserRulesLimitBytes = std::size_t{1} << 20;

// The whole lines of `text` that lie within kUserRulesLimitBytes (all of it when it is smaller).
std::string_view UserRulesWithinLimit(std::string_view text);

}  // namespace xm
