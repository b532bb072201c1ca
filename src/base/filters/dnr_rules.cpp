/*
 * Reads a JSON array of declarative rules and hands each one to a FilterListBuilder, either as a
 * NetworkRule or as a counted drop with its reason. AddDeclarativeRules walks the array, ReadRule
 * translates one item, and IsMailPixel then filters the result if the options ask for it. A rule
 * is taken whole or not at all: a condition that cannot be expressed drops it, since ignoring the
 * condition would make the rule match more than it says. Trouble in one item leaves the others
 * unaffected.
 */
#include "filters/dnr_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace xm {
namespace {

using Json = nlohmann::json;

// Several names may share one bit: "csp_report" counts as a ping, and "webtransport" and
// "webbundle" fall under kOther. A name missing from the table gives nullopt, which makes ReadRule
// drop the rule.
std::optional<std::uint32_t> TypeByName(const std::string& name) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"main_frame", kMainFrame},
      {"sub_frame", kSubFrame},
      {"stylesheet", kStylesheet},
      {"script", kScript},
      {"image", kImage},
      {"font", kFont},
      {"object", kObject},
      {"xmlhttprequest", kXmlHttpRequest},
      {"ping", kPing},
      {"csp_report", kPing},
      {"media", kMedia},
      {"websocket", kWebSocket},
      {"webtransport", kOther},
      {"webbundle", kOther},
      {"other", kOther},
  };
  for (const auto& [known, type] : kNames) {
    if (name == known) return type;
  }
  return std::nullopt;
}

// The union of the named types; nullopt if one of them is unknown.
std::optional<std::uint32_t> Types(const Json& names) {
  std::uint32_t types = 0;
  for (const Json& name : names) {
    std::optional<std::uint32_t> type = TypeByName(name.get<std::string>());
    if (!type) return std::nullopt;
    types |= *type;
  }
  return types;
}

std::vector<std::string> Strings(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// The rule read, or the reason it cannot be.
struct Read {
  NetworkRule rule;
  std::string dropped;
};

// Missing members and values of the wrong type are not tested here: the JSON library throws, and
// AddDeclarativeRules catches that for each item. When `dropped` is set, `rule` may be only half
// filled and must not be used.
Read ReadRule(const Json& item) {
  Read read;
  NetworkRule& rule = read.rule;
  const std::string action = item.at("action").at("type").get<std::string>();
  if (action == "block") {
    rule.action = FilterAction::Block;
  } else if (action == "allow") {
    rule.action = FilterAction::Allow;
  } else if (action == "allowAllRequests") {
    rule.action = FilterAction::AllowAll;
  } else {
    read.dropped = "action " + action;
    return read;
  }
  rule.priority = item.value("priority", 1);
  const Json& condition = item.at("condition");
  for (const auto& [key, value] : condition.items()) {
    if (key == "urlFilter") {
      rule.pattern = value.get<std::string>();
    } else if (key == "regexFilter") {
      rule.regex = value.get<std::string>();
    } else if (key == "isUrlFilterCaseSensitive") {
      rule.case_sensitive = value.get<bool>();
    } else if (key == "initiatorDomains" || key == "domains") {
      rule.page_domains = Strings(value);
    } else if (key == "excludedInitiatorDomains" || key == "excludedDomains") {
      rule.excluded_page_domains = Strings(value);
    } else if (key == "resourceTypes") {
      std::optional<std::uint32_t> types = Types(value);
      if (!types) {
        read.dropped = "unknown resource type";
        return read;
      }
      rule.resource_types = *types;
    } else if (key == "domainType") {
      const std::string party = value.get<std::string>();
      rule.party = party == "firstParty" ? Party::First : Party::Third;
    } else if (key != "excludedResourceTypes") {
      // requestDomains, excludedRequestDomains, requestMethods, tabIds, ...
      read.dropped = "condition " + key;
      return read;
    }
  }
  // Done after the loop because the exclusions are taken away from the final set of types,
  // whichever key comes first. With "script" and "image" named (8 | 16 = 24) and "image" excluded
  // (16), 8 is left, scripts alone.
  if (condition.contains("excludedResourceTypes")) {
    std::optional<std::uint32_t> excluded = Types(condition["excludedResourceTypes"]);
    if (!excluded) {
      read.dropped = "unknown resource type";
      return read;
    }
    // Without resourceTypes, the exclusions apply to every kind, top-level pages included.
    if (!condition.contains("resourceTypes")) rule.resource_types = kEveryResourceType;
    rule.resource_types &= ~*excluded;
  }
  // A rule that names no address applies to every address, so it gets the pattern that matches
  // them all.
  if (rule.pattern.empty() && rule.regex.empty()) rule.pattern = "*";
  return read;
}

bool IsBareHostName(std::string_view text) {
  // The search for a dot comes first for a reason: an empty text has none and returns here before
  // front() and back(), which need at least one character.
  if (text.find('.') == std::string_view::npos || text.front() == '.' || text.back() == '.') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
  });
}

// A rule that blocks the images of one host named without an anchor ("email.shop.example"
// rather than "||email.shop.example^"), for every page: how the tracker list writes the hosts
// of mail-tracking pixels.
bool IsMailPixel(const NetworkRule& rule) {
  // The types are compared for equality, not tested for the bit: a rule that blocks images and
  // scripts is no pixel rule and stays.
  return rule.action == FilterAction::Block && rule.resource_types == kImage &&
         rule.regex.empty() && rule.page_domains.empty() && rule.excluded_page_domains.empty() &&
         rule.party == Party::Any && IsBareHostName(rule.pattern);
}

}  // namespace

std::string AddDeclarativeRules(std::string_view json, FilterListBuilder& builder,
                                const DeclarativeOptions& options) {
  // With exceptions turned off, a syntax error gives a discarded value, which the next line
  // reports.
  Json list = Json::parse(json, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return "not a JSON array of rules";
  for (const Json& item : list) {
    // The try block stands inside the loop so that a malformed item costs only itself.
    try {
      Read read = ReadRule(item);
      if (read.dropped.empty() && options.without_mail_pixels && IsMailPixel(read.rule)) {
        read.dropped = "a mail-tracking pixel";
      }
      if (!read.dropped.empty()) {
        builder.Drop(read.dropped);
      } else {
        builder.Add(read.rule);
      }
    } catch (const Json::exception&) {
      builder.Drop("malformed rule");
    }
  }
  // An empty string means that the list was read, even if every rule in it was dropped; the
  // builder's counts tell those apart.
  return {};
}

}  // namespace xm
