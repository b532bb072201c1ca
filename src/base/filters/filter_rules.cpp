/*
 * Turns filter rules into the JSON list that a web engine's content blocker reads. ConvertRule
 * gets the address expression from TranslateRegex or PatternToRegex, fills one base Trigger with
 * the conditions its results share, and has RuleJson write the engine rules, or gives a reason for
 * dropping the rule. FilterListBuilder stores the results with their group, priority and kind, and
 * sorts them whenever the list is written or counted. Order carries the meaning, since a later
 * engine rule can undo earlier ones: ordinary rules, then kTopPageReset, then top-level page rules
 * and those from AddLast.
 */
#include "filters/filter_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <unordered_set>

#include "filters/filter_regex.h"
#include "text/json_string.h"

namespace xm {
namespace {

// "||": the address's scheme, then any subdomains of the host that follows.
constexpr std::string_view kHostAnchor = "^[a-z][-+.a-z0-9]*://([^/?#]*\\.)?";
// "^": one character that cannot be part of a host name or a word of the address.
constexpr std::string_view kSeparator = "[^-_.%A-Za-z0-9]";
// What may follow a host name: its port or its path (an address always has a path).
constexpr std::string_view kHostEnd = "[/:]";

// The cast matters: std::isalnum is undefined for a negative value, which a non-ASCII byte gives
// where char is signed.
bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

// Lower case, and only what the engine takes as a domain; empty for anything else (non-ASCII,
// "example.*").
std::string NormalizeDomain(std::string_view domain) {
  std::string out;
  for (char c : domain) {
    // One unusable character rejects the whole name instead of being skipped, which would yield a
    // different domain. Callers must test for the empty result.
    if (!IsHostCharacter(c)) return {};
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string DomainList(const std::vector<std::string>& domains) {
  std::string out = "[";
  for (const std::string& domain : domains) {
    if (out.size() > 1) out += ',';
    // The leading "*" makes the engine match subdomains as well as the domain itself, so "a.com"
    // also covers "x.a.com".
    out += JsonString("*" + domain);
  }
  return out + "]";
}

std::string StringList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += JsonString(item);
  }
  return out + "]";
}

// The engine's names for the kinds of request other than pages; a rule for top-level pages also
// covers the windows pages open.
std::vector<std::string> EngineTypes(std::uint32_t types) {
  // kSubFrame has no name here, so a rule for frames alone gets an empty list; ConvertRule then
  // adds "document" itself.
  std::vector<std::string> out;
  const auto add = [&](std::uint32_t type, std::initializer_list<const char*> names) {
    if ((types & type) == 0) return;
    for (const char* name : names) {
      // kObject and kOther both map to "other", so a rule with both bits would otherwise list it
      // twice.
      if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    }
  };
  add(kStylesheet, {"style-sheet"});
  add(kScript, {"script"});
  add(kImage, {"image", "svg-document"});
  add(kFont, {"font"});
  add(kObject, {"other"});
  add(kXmlHttpRequest, {"fetch"});
  add(kPing, {"ping"});
  add(kMedia, {"media"});
  add(kWebSocket, {"websocket"});
  add(kOther, {"other"});
  add(kMainFrame, {"popup"});
  return out;
}

// One engine rule's conditions before they become JSON. An empty string or list leaves its
// condition out, which widens the rule. There is room for a single domain_key, so page domains,
// exceptions and frame addresses exclude one another. domain_value must already be a JSON array,
// because RuleJson inserts it unescaped.
struct Trigger {
  std::string url_filter;
  bool case_sensitive = false;
  std::string domain_key;  // "if-domain", "unless-domain", "if-top-url", "if-frame-url" or empty
  std::string domain_value;
  std::vector<std::string> types;
  std::string load_type;
  std::string load_context;
};

std::string RuleJson(const Trigger& t, bool allow) {
  std::string out = "{\"trigger\":{\"url-filter\":" + JsonString(t.url_filter);
  if (t.case_sensitive) out += ",\"url-filter-is-case-sensitive\":true";
  if (!t.domain_key.empty()) out += ",\"" + t.domain_key + "\":" + t.domain_value;
  if (!t.types.empty()) out += ",\"resource-type\":" + StringList(t.types);
  if (!t.load_type.empty()) out += ",\"load-type\":[\"" + t.load_type + "\"]";
  if (!t.load_context.empty()) out += ",\"load-context\":[\"" + t.load_context + "\"]";
  out += allow ? "},\"action\":{\"type\":\"ignore-previous-rules\"}}"
               : "},\"action\":{\"type\":\"block\"}}";
  return out;
}

}  // namespace

std::string PatternToRegex(std::string_view pattern) {
  std::string out;
  bool host_anchor = false;
  if (pattern.starts_with("||")) {
    host_anchor = true;
    pattern.remove_prefix(2);
    out = kHostAnchor;
  } else if (pattern.starts_with("|")) {
    pattern.remove_prefix(1);
    out = "^";
  }
  bool end_anchor = false;
  if (pattern.ends_with("|")) {
    end_anchor = true;
    pattern.remove_suffix(1);
  }
  // A host alone ("||ads.example.com^"): the separator after it can only be '/' or ':'.
  const bool host_only =
      host_anchor && pattern.ends_with("^") && pattern.size() > 1 &&
      std::all_of(pattern.begin(), pattern.end() - 1, [](char c) { return IsHostCharacter(c); });
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      // A run of stars adds a single ".*": "a**b" becomes "a.*b".
      if (!out.ends_with(".*")) out += ".*";
    } else if (c == '^') {
      if (host_only) {
        // "||ads.example.com^" ends up as kHostAnchor, then "ads\.example\.com", then "[/:]".
        out += kHostEnd;
      } else if (i + 1 < pattern.size()) {
        out += kSeparator;
      } else if (end_anchor) {
        out += "(" + std::string(kSeparator) + ")?";
      } else {
        // A separator, or the end of the address.
        out += "(" + std::string(kSeparator) + ".*)?$";
      }
    } else if (c < 0x20 || c >= 0x7f) {
      // Empty means refusal to ConvertRule. An empty pattern does not collide with that, as it
      // leaves the function as ".*".
      return {};
    } else {
      if (std::string_view(".?+(){}[]\\|$").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  if (end_anchor && !out.ends_with("$")) out += '$';
  // The engine looks for the expression anywhere in the address: wildcards at either end add
  // nothing but cost.
  if (out.starts_with(".*")) out.erase(0, 2);
  if (out.ends_with(".*") && !out.ends_with("\\.*")) out.erase(out.size() - 2);
  // "*" alone is trimmed away to nothing above, and so is restored here to match every address.
  if (out.empty()) out = ".*";
  return out;
}

RuleOutcome ConvertRule(const NetworkRule& rule) {
  RuleOutcome outcome;
  // Clears rules already collected, so a dropped outcome holds only its reason. Text before a ':'
  // in the reason is the category that Add counts; details belong after it.
  const auto drop = [&](std::string why) {
    outcome.rules.clear();
    outcome.dropped = std::move(why);
    return outcome;
  };

  std::vector<std::string> regexes;
  if (!rule.regex.empty()) {
    RegexTranslation translation = TranslateRegex(rule.regex);
    if (translation.patterns.empty()) return drop("expression: " + translation.error);
    regexes = std::move(translation.patterns);
    outcome.translated = translation.rewritten;
  } else {
    std::string regex = PatternToRegex(rule.pattern);
    if (regex.empty()) return drop("pattern outside printable ASCII");
    regexes.push_back(std::move(regex));
  }

  std::vector<std::string> domains;
  for (const std::string& d : rule.page_domains) {
    std::string domain = NormalizeDomain(d);
    // An unusable domain can be skipped here because that only narrows the rule. If none is left
    // the rule must go, since without a domain condition it would apply on every site.
    if (!domain.empty()) domains.push_back(std::move(domain));
  }
  if (!rule.page_domains.empty() && domains.empty()) return drop("no usable page domain");
  std::vector<std::string> exceptions;
  for (const std::string& d : rule.excluded_page_domains) {
    std::string domain = NormalizeDomain(d);
    // Skipping an exception would widen the rule to the very site it spares, so a single unusable
    // one drops the whole rule.
    if (domain.empty()) return drop("an unusable excepted page domain");
    exceptions.push_back(std::move(domain));
  }
  if (!domains.empty() && !exceptions.empty()) return drop("page domains with exceptions");

  Trigger base;
  base.case_sensitive = rule.case_sensitive;
  if (!domains.empty()) {
    base.domain_key = "if-domain";
    base.domain_value = DomainList(domains);
  } else if (!exceptions.empty()) {
    base.domain_key = "unless-domain";
    base.domain_value = DomainList(exceptions);
  }
  if (rule.party == Party::First) base.load_type = "first-party";
  if (rule.party == Party::Third) base.load_type = "third-party";

  const std::uint32_t types = rule.resource_types & kEveryResourceType;
  if (types == 0) return drop("no resource type");
  const bool main_frame = (types & kMainFrame) != 0;
  const bool sub_frame = (types & kSubFrame) != 0;

  if (rule.action == FilterAction::AllowAll) {
    // Everything within the frames whose address matches: by the page's address for top-level
    // pages, by the frame's for frames.
    if (!base.domain_key.empty()) return drop("page-wide exception with page domains");
    // Each wanted kind of frame takes two engine rules per expression: one undoes blocks of the
    // matching document itself, the other undoes blocks of everything loaded within it. The second
    // puts the expression in domain_key, which is why page domains were refused above.
    for (const std::string& regex : regexes) {
      for (const auto& [wanted, key, context] :
           {std::tuple{main_frame, "if-top-url", "top-frame"},
            std::tuple{sub_frame, "if-frame-url", "child-frame"}}) {
        if (!wanted) continue;
        Trigger page = base;
        page.url_filter = regex;
        page.types = {"document"};
        page.load_context = context;
        // Only the top-level document's own rule goes after kTopPageReset. The string_view makes
        // this compare the text, not two pointers.
        outcome.rules.push_back({RuleJson(page, true), std::string_view(context) == "top-frame"});
        Trigger within = base;
        within.url_filter = ".*";
        within.domain_key = key;
        within.domain_value = StringList({regex});
        outcome.rules.push_back({RuleJson(within, true), false});
      }
    }
    if (outcome.rules.empty()) return drop("page-wide exception for no kind of page");
    return outcome;
  }

  const bool allow = rule.action == FilterAction::Allow;
  for (const std::string& regex : regexes) {
    Trigger trigger = base;
    trigger.url_filter = regex;
    trigger.types = EngineTypes(types);
    // Pages of every frame: kTopPageReset takes the top-level ones back.
    if (sub_frame) trigger.types.emplace_back("document");
    if (!trigger.types.empty()) outcome.rules.push_back({RuleJson(trigger, allow), false});
    // A rule with both kMainFrame and kSubFrame gives two results: an early one with "popup" and
    // "document", and a late one for "document" in the top frame. The late one is needed because
    // kTopPageReset undoes the early one's effect on top-level pages.
    if (main_frame) {
      Trigger top = base;
      top.url_filter = regex;
      top.types = {"document"};
      top.load_context = "top-frame";
      outcome.rules.push_back({RuleJson(top, allow), true});
    }
  }
  return outcome;
}

std::string FilterListBuilder::Add(const NetworkRule& rule) {
  RuleOutcome outcome = ConvertRule(rule);
  if (!outcome.dropped.empty()) {
    // Cuts the reason at the first ':' so that failures with different details share one count;
    // the caller still gets the full text. A reason without ':' is kept whole.
    Drop(outcome.dropped.substr(0, outcome.dropped.find(':')));
    return outcome.dropped;
  }
  ++(outcome.translated ? counts_.translated : counts_.converted);
  // Allow and AllowAll both sort as 1, after the blocks of the same group and priority.
  const int allow = rule.action == FilterAction::Block ? 0 : 1;
  for (EngineRule& engine_rule : outcome.rules) {
    entries_.push_back({group_, rule.priority, allow, entries_.size(), std::move(engine_rule)});
  }
  return {};
}

// Gives one of the two runs, sorted and without duplicates. The pointers lead into entries_, so
// they hold only until the builder is next changed.
std::vector<const std::string*> FilterListBuilder::Ordered(bool top_page) const {
  std::vector<const Entry*> order;
  for (const Entry& entry : entries_) {
    if (entry.rule.top_page == top_page) order.push_back(&entry);
  }
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    // The group outranks priority: a block of priority 1 in group 1 comes after an allow of
    // priority 2 in group 0, which therefore cannot undo it.
    return std::tie(a->group, a->priority, a->allow) < std::tie(b->group, b->priority, b->allow);
  });
  // Of identical rules only the last counts: whatever an earlier copy does, the last does again
  // after every rule in between.
  std::unordered_set<std::string_view> later;
  std::vector<const std::string*> kept;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // Walking backwards makes the first copy met the last one in order: A, B, A is kept as A, B
    // and reversed below to B, A.
    if (later.insert((*it)->rule.json).second) kept.push_back(&(*it)->rule.json);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

namespace {

std::string Joined(const std::vector<const std::string*>& rules) {
  std::string out;
  for (const std::string* json : rules) {
    if (!out.empty()) out += ",\n";
    out += *json;
  }
  return out;
}

}  // namespace

FilterListBuilder::Parts FilterListBuilder::BuildParts() const {
  std::vector<const std::string*> late = Ordered(true);
  // Rules from AddLast skip the sorting and the removal of duplicates, so they stay last and in
  // the order given.
  for (const std::string& json : last_) late.push_back(&json);
  return {Joined(Ordered(false)), Joined(late)};
}

std::string FilterListBuilder::Build() const {
  const Parts parts = BuildParts();
  std::string out = "[\n";
  if (!parts.early.empty()) out += parts.early + ",\n";
  // Written even when there are no rules, so an empty builder still gives a valid list of one
  // rule. JoinedTo finds its place by this exact text.
  out += kTopPageReset;
  if (!parts.late.empty()) out += ",\n" + parts.late;
  return out + "\n]\n";
}

std::string FilterListBuilder::JoinedTo(std::string_view list) const {
  const std::size_t close = list.rfind(']');
  // The first copy: the early rules hold none (the late ones may, for a page-wide exception).
  const std::size_t reset = list.find(kTopPageReset);
  if (close == std::string_view::npos || reset == std::string_view::npos || close < reset ||
      list.find('[') > reset) {
    return {};
  }
  const Parts own = BuildParts();
  std::string out;
  out.reserve(close + own.early.size() + own.late.size() + 8);
  // This piece ends in "[\n" or ",\n", so the own early rules can follow directly. The result
  // runs: the list's early rules, own early rules, kTopPageReset, the list's late rules, own late
  // rules.
  out.append(list.substr(0, reset));
  if (!own.early.empty()) out.append(own.early).append(",\n");
  out.append(list.substr(reset, close - reset));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (!own.late.empty()) out.append(",\n").append(own.late);
  return out + "\n]\n";
}

std::size_t FilterListBuilder::size() const {
  // The 1 is kTopPageReset. Each call sorts both runs again, so the cost grows with the number of
  // entries.
  return Ordered(false).size() + 1 + Ordered(true).size() + last_.size();
}

}  // namespace xm
