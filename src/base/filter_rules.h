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

// The engine takes at most 150,000 rules in one list, and two lists do not see each other's
// rules: an exception in one does not undo a block in the other. The rules are therefore split by
// the kind of request, which no request crosses: one list for pages in frames and windows, one for
// everything they load.
using EngineList = unsigned;
inline constexpr EngineList kResourceList = 1;
inline constexpr EngineList kPageList = 2;
inline constexpr EngineList kBothLists = kResourceList | kPageList;
inline constexpr std::size_t kMaxEngineRules = 150000;

struct EngineRule {
  std::string json;
  unsigned lists = kResourceList;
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
  void AddLast(EngineRule rule) { last_.push_back(std::move(rule)); }
  // Starts a group of later rules (the user's own): they come after every rule added before,
  // ordered among themselves the same way.
  void StartLaterGroup() { ++group_; }

  const Counts& counts() const { return counts_; }
  // The number of rules in `list`.
  std::size_t size(EngineList list) const;
  // The JSON array of `list`.
  std::string Build(EngineList list) const;
  // Its rules without the brackets, comma-separated (to be appended to another list's).
  std::string BuildItems(EngineList list) const;

 private:
  struct Entry {
    int group;
    int priority;
    int allow;
    std::size_t order;
    EngineRule rule;
  };
  std::vector<const std::string*> Ordered(EngineList list) const;

  std::vector<Entry> entries_;
  std::vector<EngineRule> last_;
  Counts counts_;
  int group_ = 0;
};

}  // namespace xm
