/*
 * Turns the text of a filter file into network rules, one line at a time. AddUserRules splits and
 * trims the text and passes each line with a fresh rule to ReadLine, which has ReadOptions fill in
 * whatever follows the '$'. Reasons steer the flow: no reason at all skips the line silently, an
 * empty one sends the rule to the builder, and any other text puts the line in the returned list.
 * AddUserRules does not apply the size limit itself; UserRulesWithinLimit does that separately.
 */
#include "filters/user_filter_rules.h"

#include <cctype>
#include <optional>

#include "text/trim.h"

namespace xm {
namespace {

// The parts are views into `s`, so they last only as long as its text. Empty parts are kept:
// "a,,b" gives three, and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint32_t> TypeOption(std::string_view name) {
  static const std::pair<std::string_view, std::uint32_t> kNames[] = {
      {"script", kScript},
      {"image", kImage},
      {"stylesheet", kStylesheet},
      {"css", kStylesheet},
      {"xmlhttprequest", kXmlHttpRequest},
      {"xhr", kXmlHttpRequest},
      {"subdocument", kSubFrame},
      {"frame", kSubFrame},
      {"document", kMainFrame | kSubFrame},
      {"doc", kMainFrame | kSubFrame},
      {"media", kMedia},
      {"font", kFont},
      {"object", kObject},
      {"ping", kPing},
      {"websocket", kWebSocket},
      {"other", kOther},
  };
  for (const auto& [known, type] : kNames) {
    if (name == known) return type;
  }
  return std::nullopt;
}

// Reads the options after '$' into `rule`; the reason when one cannot be used.
std::string ReadOptions(std::string_view options, NetworkRule& rule) {
  std::uint32_t included = 0;
  std::uint32_t excluded = 0;
  // An empty option, as after a trailing comma, matches no name and so makes the whole line
  // unusable.
  for (std::string_view option : Split(options, ',')) {
    option = Trim(option);
    const bool negated = option.starts_with("~");
    const std::string_view name = negated ? option.substr(1) : option;
    if (name == "third-party" || name == "3p") {
      rule.party = negated ? Party::First : Party::Third;
    } else if (name == "first-party" || name == "1p") {
      rule.party = negated ? Party::Third : Party::First;
    } else if (name == "match-case" && !negated) {
      rule.case_sensitive = true;
    } else if (name.starts_with("domain=") && !negated) {
      for (std::string_view domain : Split(name.substr(7), '|')) {
        domain = Trim(domain);
        if (domain.empty()) return "an empty domain";
        if (domain.starts_with("~")) {
          rule.excluded_page_domains.emplace_back(domain.substr(1));
        } else {
          rule.page_domains.emplace_back(domain);
        }
      }
    } else if (std::optional<std::uint32_t> type = TypeOption(name)) {
      (negated ? excluded : included) |= *type;
    } else {
      return "the option \"" + std::string(option) + "\" is not supported";
    }
  }
  // With only negated types the rule's initial types stay and lose the excluded ones;
  // "image,~script" leaves just image.
  if (included != 0) rule.resource_types = included;
  rule.resource_types &= ~excluded;
  return {};
}

// Reads one line; the reason when it cannot be used, or nullopt for a comment.
std::optional<std::string> ReadLine(std::string_view line, NetworkRule& rule) {
  if (line.empty() || line.starts_with("!") || line.starts_with("[")) return std::nullopt;
  // Checked before the '$' is looked for, because some of these marks contain one and would be
  // read as options.
  for (std::string_view cosmetic : {"##", "#@#", "#?#", "#$#", "#%#", "$$"}) {
    if (line.find(cosmetic) != std::string_view::npos) {
      return std::string("element hiding and page scripts are not supported");
    }
  }
  if (line.starts_with("@@")) {
    rule.action = FilterAction::Allow;
    line.remove_prefix(2);
  }
  std::string_view pattern = line;
  const bool regex =
      line.size() > 2 && line.starts_with("/") && line.find('/', 1) != std::string_view::npos;
  // Options follow the last '$', or for an expression, the first '$' after its closing slash.
  const std::size_t options_at = regex ? line.find('$', line.rfind('/')) : line.rfind('$');
  if (options_at != std::string_view::npos) {
    pattern = line.substr(0, options_at);
    std::string why = ReadOptions(line.substr(options_at + 1), rule);
    if (!why.empty()) return why;
  }
  for (char c : pattern) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0)
      return std::string("a blank inside the rule");
  }
  if (regex && pattern.size() > 2 && pattern.ends_with("/")) {
    rule.regex = std::string(pattern.substr(1, pattern.size() - 2));
  } else if (!pattern.empty()) {
    rule.pattern = std::string(pattern);
  } else if (!rule.page_domains.empty()) {
    // "$domain=a.com" alone applies to every address on that page domain, while "$script" alone is
    // refused below.
    rule.pattern = "*";
  } else {
    return std::string("no address pattern");
  }
  return std::string();
}

}  // namespace

std::vector<UnusableLine> AddUserRules(std::string_view text, FilterListBuilder& builder) {
  std::vector<UnusableLine> unusable;
  builder.StartLaterGroup();
  std::size_t number = 0;
  for (std::string_view raw : Split(text, '\n')) {
    // Counted before any line is skipped, so the numbers match those of the whole text.
    ++number;
    const std::string_view line = Trim(raw);
    NetworkRule rule;
    std::optional<std::string> why = ReadLine(line, rule);
    if (!why) continue;
    // The builder can still refuse a rule that parsed; its reason is reported in the same way.
    if (why->empty()) *why = builder.Add(rule);
    if (!why->empty()) unusable.push_back({number, std::string(line), std::move(*why)});
  }
  return unusable;
}

std::string_view UserRulesWithinLimit(std::string_view text) {
  if (text.size() <= kUserRulesLimitBytes) return text;
  // A newline at the last byte within the limit still counts, so the result can be exactly the
  // limit long. If the first line alone exceeds it, nothing is left.
  const std::size_t end = text.rfind('\n', kUserRulesLimitBytes - 1);
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace xm
