// libFuzzer target over the user's filter rules file and the rewriting of regular expressions:
// whatever the bytes, no crash, and every expression written stays within what the web engine
// parses (no '|', no counted repeats, '^' only first and '$' only last outside bracket sets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filters/filter_regex.h"
#include "filters/filter_rules.h"
#include "filters/user_filter_rules.h"

namespace {

void CheckInSubset(const std::string& regex) {
  if (regex.empty()) std::abort();
  bool in_set = false;
  for (std::size_t i = 0; i < regex.size(); ++i) {
    const char c = regex[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_set) {
      in_set = c != ']';
      continue;
    }
    if (c == '[') {
      in_set = true;
      if (i + 1 < regex.size() && regex[i + 1] == '^') ++i;
      if (i + 1 < regex.size() && regex[i + 1] == ']') ++i;
    } else if (c == '|' || c == '{' || c == '}' || (c == '^' && i != 0) ||
               (c == '$' && i + 1 != regex.size()) || static_cast<unsigned char>(c) >= 0x7f) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const xm::RegexTranslation translation = xm::TranslateRegex(text);
  if (translation.patterns.empty() == translation.error.empty()) std::abort();
  for (const std::string& pattern : translation.patterns) CheckInSubset(pattern);
  CheckInSubset(xm::PatternToRegex(text).empty() ? "x" : xm::PatternToRegex(text));

  xm::FilterListBuilder builder;
  xm::AddUserRules(text, builder);
  builder.Build();
  return 0;
}
