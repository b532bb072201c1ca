#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xm {

// Network filter rules, as filter lists and users write them, and their translation into the web
// engine's content-blocker lists (a JSON array of {"trigger": ..., "action": ...}).

// What a request asks for, as filter lists name it. A rule that names none applies to every kind
// but the top-level page.
inline constexpr std::uint32_t kMainFrame = 1u << 0;
inline constexpr std::uint32_t kSubFrame = 1u << 1;
inline constexpr std::uint32_t kStylesheet = 1u << 2;
inline constexpr std::uint32_t kScript = 1u << 3;
inline constexpr std::uint32_t kImage = 1u << 4;
inline constexpr std::uint32_t kFont = 1u << 5;
inline constexpr std::uint32_t kObject = 1u << 6;
inline constexpr std::uint32_t kXmlHttpRequest = 1u << 7;
inline constexpr std::uint32_t kPing = 1u << 8;
inline constexpr std::uint32_t kMedia = 1u << 9;
inline constexpr std::uint32_t kWebSocket = 1u << 10;
inline constexpr std::uint32_t kOther = 1u << 11;
inline constexpr std::uint32_t kEveryResourceType = (1u << 12) - 1;
inline constexpr std::uint32_t kDefaultResourceTypes = kEveryResourceType & ~kMainFrame;

enum class FilterAction {
  Block,
  Allow,     // undoes the blocks of lower or equal priority
  AllowAll,  // undoes every block within the pages (frames) it matches
};

enum class Party { Any, First, Third };

struct NetworkRule {
  FilterAction action = FilterAction::Block;
  int priority = 1;  // a higher priority wins; at the same, an allow beats a block
  // What the address must match: an adblock pattern ("||host^", "|", "*", "^"), or else a
  // regular expression (JavaScript syntax).
  std::string pattern;
  std::string regex;
  bool case_sensitive = false;
  // Domains of the page that asks (each with its subdomains); at most one of the two is used.
  std::vector<std::string> page_domains;
  std::vector<std::string> excluded_page_domains;
  std::uint32_t resource_types = kDefaultResourceTypes;
  Party party = Party::Any;
};

// The engine takes at most 150,000 rules in one list.
inline constexpr std::size_t kMaxEngineRules = 150000;

// A rule that names no resource type covers pages in frames but not top-level pages, and the
// engine's "load-context" (top frame or not) would narrow everything else the rule covers too.
// Writing such a rule twice, once for what pages load and once for pages in frames, doubles the
// list: the engine walks every rule's expression for every request, and keeps what it walked
// resident in each web process. So a rule is written once, for pages of every frame, and this
// rule, which comes after them all, takes top-level pages back out; the rules that are meant for
// top-level pages come after it.
inline constexpr std::string_view kTopPageReset =
    R"({"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},)"
    R"("action":{"type":"ignore-previous-rules"}})";

struct EngineRule {
  std::string json;
  bool top_page = false;  // for top-level pages alone: it comes after kTopPageReset
};

// How one rule came out.
struct RuleOutcome {
  std::vector<EngineRule> rules;  // the engine's rules, in order; empty when dropped
  bool translated = false;        // its expression had to be rewritten for the engine
  std::string dropped;            // why it was not taken
};

// The engine's rules for one rule.
RuleOutcome ConvertRule(const NetworkRule& rule);

// The engine's expression for an adblock address pattern; empty for a pattern it cannot hold.
std::string PatternToRegex(std::string_view pattern);

// Collects rules and writes the engine's list: lower priorities first and, at one priority,
// blocks before the allows that undo them (the engine lets a later "ignore-previous-rules" undo
// the earlier blocks); rules added later with `AddLast` come after all of these, in their order.
// Identical engine rules are kept once.
class FilterListBuilder {
 public:
  struct Counts {
    std::size_t converted = 0;   // taken as they are
    std::size_t translated = 0;  // taken once their expression was rewritten
    std::size_t dropped = 0;
    std::map<std::string, std::size_t> dropped_by_reason;
  };

  // Returns the reason when the rule was dropped, else an empty string.
  std::string Add(const NetworkRule& rule);
  // Counts a rule that was not even read as a network rule (an action the engine lacks).
  void Drop(const std::string& reason) {
    ++counts_.dropped;
    ++counts_.dropped_by_reason[reason];
  }
  // For raw engine rules that must come last (the program's own exemptions).
  void AddLast(std::string json) { last_.push_back(std::move(json)); }
  // Starts a group of later rules (the user's own): they come after every rule added before,
  // ordered among themselves the same way.
  void StartLaterGroup() { ++group_; }

  const Counts& counts() const { return counts_; }
  // The whole list, a JSON array: the early rules, kTopPageReset, the late ones.
  std::string Build() const;
  // `list` (as Build writes it) with these rules joined in, each part after the list's own part,
  // so that they may undo its rules; empty when `list` is no such array.
  std::string JoinedTo(std::string_view list) const;
  // The number of rules in it.
  std::size_t size() const;

 private:
  // The list as two runs of rules: those that come before kTopPageReset and those that come after
  // it (the top-level pages' own, then those added with `AddLast`), each comma-separated without
  // brackets; either may be empty.
  struct Parts {
    std::string early;
    std::string late;
  };
  Parts BuildParts() const;

  struct Entry {
    int group;
    int priority;
    int allow;
    std::size_t order;
    EngineRule rule;
  };
  std::vector<const std::string*> Ordered(bool top_page) const;

  std::vector<Entry> entries_;
  std::vector<std::string> last_;
  Counts counts_;
  int group_ = 0;
};

}  // namespace xm
