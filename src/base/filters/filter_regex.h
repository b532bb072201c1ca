#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xm {

// The web engine's content blockers take a small subset of regular expressions: literals, '.',
// bracket sets, groups with '*', '+' and '?', '^' only first and '$' only last. No '|', no
// counted repeats ('{2,5}'), no built-in classes ('\d', '\w', '\s'), no look-around or word
// boundaries. One expression it cannot parse makes the engine refuse the whole list.
//
// TranslateRegex rewrites a filter list's expression (JavaScript syntax) into that subset:
//   \d \w \D \W      become the bracket sets they stand for
//   {n} {n,} {n,m}   are written out as n copies, then '*' or (m - n) optional copies
//   a|b  (x|y)       become one expression per alternative (at most kMaxAlternatives)
//   (?:x)            becomes (x)
//   \s \S            an address never holds white space: \s matches nothing, \S anything
// Anything else the subset lacks makes the translation fail with a reason.
struct RegexTranslation {
  std::vector<std::string> patterns;  // empty when it failed
  bool rewritten = false;             // the patterns differ from the input
  std::string error;                  // why it failed
};

inline constexpr std::size_t kMaxAlternatives = 16;

RegexTranslation TranslateRegex(std::string_view regex);

}  // namespace xm
