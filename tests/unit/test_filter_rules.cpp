#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <string_view>
#include <vector>

#include "filters/dnr_rules.h"
#include "filters/filter_regex.h"
#include "filters/filter_rules.h"
#include "filters/user_filter_rules.h"

namespace xm {
namespace {

// Whether `regex` stays within what the engine's content blockers parse: no '|', no counted
// repeats, no built-in classes or word boundaries, no look-around, '^' only first and '$' only
// last (outside bracket sets).
std::string OutsideEngineSubset(std::string_view regex) {
  bool in_set = false;
  for (std::size_t i = 0; i < regex.size(); ++i) {
    const char c = regex[i];
    if (c == '\\') {
      if (++i >= regex.size()) return "trailing backslash";
      if (std::string_view("dDwWsSbB123456789").find(regex[i]) != std::string_view::npos) {
        return std::string("escape \\") + regex[i];
      }
      continue;
    }
    if (in_set) {
      if (c == ']') in_set = false;
      continue;
    }
    if (c == '[') {
      in_set = true;
      if (i + 1 < regex.size() && regex[i + 1] == '^') ++i;
      if (i + 1 < regex.size() && regex[i + 1] == ']') ++i;
    } else if (c == '|' || c == '{' || c == '}') {
      return std::string("unescaped ") + c;
    } else if (c == '^' && i != 0) {
      return "'^' inside";
    } else if (c == '$' && i + 1 != regex.size()) {
      return "'$' inside";
    } else if (c == '(' && i + 1 < regex.size() && regex[i + 1] == '?') {
      return "'(?'";
    }
  }
  return {};
}

// Whether `regex` (within the engine's subset, which POSIX extended expressions cover) finds a
// match in `url`, letters in either case as the engine matches them by default.
bool Matches(const std::string& regex, const std::string& url) {
  regex_t compiled;
  if (regcomp(&compiled, regex.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
    ADD_FAILURE() << "does not compile: " << regex;
    return false;
  }
  const bool found = regexec(&compiled, url.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// An adblock pattern's expression matches the addresses the syntax means, and stays within the
// engine's subset.
TEST(FilterPatternTest, MatchesWhatTheAdblockSyntaxMeans) {
  const struct {
    const char* pattern;
    const char* url;
    bool matches;
  } kCases[] = {
      // "||": the host or any subdomain, whatever the scheme, with or without a port.
      {"||ads.example.com^", "https://ads.example.com/a.js", true},
      {"||ads.example.com^", "http://x.ads.example.com:8080/", true},
      {"||ads.example.com^", "wss://ads.example.com/socket", true},
      {"||ads.example.com^", "https://badads.example.com/", false},
      {"||ads.example.com^", "https://ads.example.com.evil.org/", false},
      {"||ads.example.com^", "https://video.org/?u=ads.example.com/", false},
      {"||example.com/ads/", "https://www.example.com/ads/1.png", true},
      {"||example.com/ads/", "https://cdn.org/example.com/ads/", false},
      // "^": a separator or the end, never a letter, digit or one of _-.%
      {"/ads.js^", "https://x.org/ads.js", true},
      {"/ads.js^", "https://x.org/ads.js?v=1", true},
      {"/ads.js^", "https://x.org/ads.json", false},
      {"/ad^img", "https://x.org/ad/img", true},
      {"/ad^img", "https://x.org/ad-img", false},
      // '*' is any text; '|' anchors either end.
      {"/banner/*/ad.gif", "https://x.org/banner/300/ad.gif", true},
      {"/banner/*/ad.gif", "https://x.org/banner/ad.gif", false},
      {"|https://ads.", "https://ads.x.org/", true},
      {"|https://ads.", "http://x.org/?r=https://ads.", false},
      {".swf|", "https://x.org/a.swf", true},
      {".swf|", "https://x.org/a.swf?x", false},
      // Every other character stands for itself; letters match in either case.
      {"/ad?count=", "https://x.org/ad?count=3", true},
      {"/ad?count=", "https://x.org/acount=3", false},
      {"a(b)+c", "https://x.org/a(b)+c", true},
      {"/Banners/", "https://x.org/banners/1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.url);
    const std::string regex = PatternToRegex(c.pattern);
    EXPECT_EQ(OutsideEngineSubset(regex), "") << regex;
    EXPECT_EQ(Matches(regex, c.url), c.matches) << regex;
  }
  EXPECT_EQ(PatternToRegex("/广告/"), "");
  EXPECT_EQ(PatternToRegex("*"), ".*");
}

TEST(FilterRegexTest, RewritesWhatTheEngineLacksAndRefusesTheRest) {
  const struct {
    const char* regex;
    std::vector<std::string> patterns;  // empty: refused
    std::vector<std::pair<std::string, bool>> urls;
  } kCases[] = {
      {R"(^https:\/\/x\.org\/[a-z]+\.js$)", {R"(^https:\/\/x\.org\/[a-z]+\.js$)"}, {}},
      {R"(/\d{2,3}\.gif)",
       {"/[0-9][0-9][0-9]?\\.gif"},
       {{"https://x.org/12.gif", true}, {"https://x.org/1.gif", false}}},
      {R"(\w{3,}\.js)", {"[a-zA-Z0-9_][a-zA-Z0-9_][a-zA-Z0-9_][a-zA-Z0-9_]*\\.js"}, {}},
      {R"(\.(com|cn)\/ad)",
       {R"(\.com\/ad)", R"(\.cn\/ad)"},
       {{"https://x.cn/ad", true}, {"https://x.org/ad", false}}},
      {R"(^(mon|tue)\d\.x$)", {R"(^mon[0-9]\.x$)", R"(^tue[0-9]\.x$)"}, {}},
      {R"(\.js($|&))", {R"(\.js$)", R"(\.js&)"}, {}},
      {R"(a(?:bc)?d)", {"a(bc)?d"}, {}},
      {R"([^&=?\s]+x)", {"[^&=?]+x"}, {}},  // an address has no white space
      {R"(a[\s\S]*b)", {"a.*b"}, {}},
      {R"([\d_-]+)", {"[0-9_-]+"}, {}},
      {R"(a{2})", {"aa"}, {}},
      {R"(x{)", {R"(x\{)"}, {}},  // not a repeat: a brace
      // Refused: the engine has no counterpart, or the expression grows too large.
      {R"(\bads\b)", {}, {}},
      {R"(a(?=b))", {}, {}},
      {R"((a)\1)", {}, {}},
      {R"((a|b)+)", {}, {}},
      {R"((a|b)(c|d)(e|f)(g|h)(i|j))", {}, {}},
      {R"(a{100})", {}, {}},
      {R"([\D])", {}, {}},
      {"\\s", {}, {}},
      {"(a", {}, {}},
      {"*a", {}, {}},
      {"a**", {}, {}},
      {"广告", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.regex);
    const RegexTranslation t = TranslateRegex(c.regex);
    EXPECT_EQ(t.patterns, c.patterns);
    EXPECT_EQ(t.error.empty(), !c.patterns.empty()) << t.error;
    for (const std::string& p : t.patterns) EXPECT_EQ(OutsideEngineSubset(p), "") << p;
    for (const auto& [url, matches] : c.urls) {
      bool any = false;
      for (const std::string& p : t.patterns) any = any || Matches(p, url);
      EXPECT_EQ(any, matches) << url;
    }
  }
  EXPECT_FALSE(TranslateRegex(R"(^https:\/\/x\.org\/[a-z]+\.js$)").rewritten);
  EXPECT_TRUE(TranslateRegex(R"(\d)").rewritten);
}

// Each rule's engine rules, each with whether it is for top-level pages alone.
std::vector<std::pair<bool, std::string>> Engine(const NetworkRule& rule) {
  std::vector<std::pair<bool, std::string>> out;
  for (const EngineRule& r : ConvertRule(rule).rules) out.emplace_back(r.top_page, r.json);
  return out;
}

constexpr const char* kEveryType =
    R"("resource-type":["style-sheet","script","image","svg-document","font","other","fetch","ping","media","websocket","document"])";

TEST(FilterRuleTest, ConditionsBecomeTheEnginesTriggers) {
  NetworkRule host;
  host.pattern = "||ads.example.com^";
  const std::string anchor =
      R"("url-filter":"^[a-z][-+.a-z0-9]*://([^/?#]*\\.)?ads\\.example\\.com[/:]")";
  // By default: every kind of request, pages in frames included, in one rule (top-level pages
  // are taken back by the list's kTopPageReset).
  EXPECT_EQ(Engine(host), (std::vector<std::pair<bool, std::string>>{
                              {false, "{\"trigger\":{" + anchor + "," + kEveryType +
                                          "},\"action\":{\"type\":\"block\"}}"}}));

  NetworkRule scoped;
  scoped.pattern = "/ad.js";
  scoped.page_domains = {"Video.Example.com", "example.*", "中文.com"};
  scoped.resource_types = kScript | kXmlHttpRequest;
  scoped.party = Party::Third;
  scoped.case_sensitive = true;
  EXPECT_EQ(
      Engine(scoped),
      (std::vector<std::pair<bool, std::string>>{
          {false, R"({"trigger":{"url-filter":"/ad\\.js","url-filter-is-case-sensitive":true,)"
                  R"("if-domain":["*video.example.com"],"resource-type":["script","fetch"],)"
                  R"("load-type":["third-party"]},"action":{"type":"block"}})"}}));

  // A rule for top-level pages: the windows pages open in the early part, the pages themselves
  // after the reset.
  NetworkRule top;
  top.action = FilterAction::Allow;
  top.pattern = "|https://pay.example.com/";
  top.excluded_page_domains = {"shop.example.com"};
  top.resource_types = kMainFrame;
  top.party = Party::First;
  EXPECT_EQ(
      Engine(top),
      (std::vector<std::pair<bool, std::string>>{
          {false,
           R"({"trigger":{"url-filter":"^https://pay\\.example\\.com/","unless-domain":["*shop.example.com"],)"
           R"("resource-type":["popup"],"load-type":["first-party"]},"action":{"type":"ignore-previous-rules"}})"},
          {true,
           R"({"trigger":{"url-filter":"^https://pay\\.example\\.com/","unless-domain":["*shop.example.com"],)"
           R"("resource-type":["document"],"load-type":["first-party"],"load-context":["top-frame"]},)"
           R"("action":{"type":"ignore-previous-rules"}})"}}));

  NetworkRule everything;
  everything.action = FilterAction::AllowAll;
  everything.pattern = "||bank.example^";
  everything.resource_types = kMainFrame;
  const auto all = Engine(everything);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].first);   // the page itself
  EXPECT_FALSE(all[1].first);  // what it loads
  EXPECT_NE(all[1].second.find(R"("url-filter":".*","if-top-url":["^[a-z])"), std::string::npos);

  const auto rule = [](const char* pattern, std::vector<std::string> domains,
                       std::vector<std::string> exceptions, std::uint32_t types = kScript) {
    NetworkRule r;
    r.pattern = pattern;
    r.page_domains = std::move(domains);
    r.excluded_page_domains = std::move(exceptions);
    r.resource_types = types;
    return r;
  };
  NetworkRule bad_regex;
  bad_regex.regex = "\\bad";
  const struct {
    const char* what;
    NetworkRule rule;
  } kDropped[] = {
      {"pattern outside printable ASCII", rule("/广告/", {}, {})},
      {"no usable page domain", rule("/a", {"中文.com"}, {})},
      {"an unusable excepted page domain", rule("/a", {}, {"x.*"})},
      {"page domains with exceptions", rule("/a", {"a.com"}, {"b.a.com"})},
      {"no resource type", rule("/a", {}, {}, 0)},
      {"expression: a word boundary", bad_regex},
  };
  for (const auto& d : kDropped) {
    EXPECT_EQ(ConvertRule(d.rule).dropped, d.what);
    EXPECT_TRUE(ConvertRule(d.rule).rules.empty());
  }
}

// The rules of a list as the builder writes it, one per line.
std::vector<std::string> Lines(std::string_view list) {
  EXPECT_TRUE(list.starts_with("[\n") && list.ends_with("\n]\n")) << list;
  list = list.substr(2, list.size() - 5);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(",\n", start);
    if (end == std::string::npos) end = list.size();
    lines.emplace_back(list.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Each rule of a list in short: "block PATTERN", "allow PATTERN", "reset", or the rule itself.
std::vector<std::string> Short(std::string_view list) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(list)) {
    const std::size_t at = line.find("\"url-filter\":\"");
    const bool allow = line.find("ignore-previous-rules") != std::string::npos;
    const bool top = line.find(R"("load-context":["top-frame"])") != std::string::npos;
    if (line == kTopPageReset) {
      out.emplace_back("reset");
    } else if (at == std::string::npos) {
      out.push_back(line);
    } else {
      out.push_back((allow ? "allow " : "block ") +
                    line.substr(at + 14, line.find('"', at + 14) - at - 14) + (top ? " top" : ""));
    }
  }
  return out;
}

NetworkRule Rule(FilterAction action, int priority, const char* pattern,
                 std::uint32_t types = kScript) {
  NetworkRule r;
  r.action = action;
  r.priority = priority;
  r.pattern = pattern;
  r.resource_types = types;
  return r;
}

// Later allows undo earlier blocks: an allow must come after the blocks of its priority and
// before those of higher ones; the user's own rules come after all the lists' rules; rules for
// top-level pages come after the reset that takes those pages out of every rule before it.
TEST(FilterListBuilderTest, OrdersByPriorityThenBlocksBeforeAllowsAndKeepsTheLastOfCopies) {
  using enum FilterAction;
  FilterListBuilder builder;
  builder.Add(Rule(Block, 5, "/important-ad"));
  builder.Add(Rule(Allow, 1, "/ad"));
  builder.Add(Rule(Block, 1, "/ad"));
  builder.Add(Rule(Block, 1, "/important-ad"));  // the copy at 5 counts
  builder.Add(Rule(Block, 2, "/landing", kMainFrame | kScript));
  builder.Add(Rule(Allow, 1, "/landing", kMainFrame));
  builder.StartLaterGroup();
  builder.Add(Rule(Allow, 1, "/mine"));
  builder.Add(Rule(Block, 1, "/mine-too"));
  builder.AddLast(R"({"last":1})");

  EXPECT_EQ(
      Short(builder.Build()),
      (std::vector<std::string>{"block /ad", "allow /ad", "allow /landing", "block /landing",
                                "block /important-ad", "block /mine-too", "allow /mine", "reset",
                                "allow /landing top", "block /landing top", R"({"last":1})"}));
  EXPECT_EQ(builder.size(), 11u);
  EXPECT_EQ(builder.counts().converted, 8u);
  EXPECT_EQ(FilterListBuilder().Build(), "[\n" + std::string(kTopPageReset) + "\n]\n");
}

// The user's rules join a list the program ships: each part after the list's own, so that the
// user's exceptions undo the list's blocks, pages' and top-level pages' alike.
TEST(FilterListBuilderTest, JoinsAnotherListSoThatItsRulesComeAfterThatListsOwn) {
  using enum FilterAction;
  FilterListBuilder list;
  list.Add(Rule(Block, 1, "/ad", kDefaultResourceTypes | kMainFrame));
  FilterListBuilder user;
  user.Add(Rule(Allow, 1, "/ad", kEveryResourceType));
  user.AddLast(R"({"last":1})");
  EXPECT_EQ(Short(user.JoinedTo(list.Build())),
            (std::vector<std::string>{"block /ad", "allow /ad", "reset", "block /ad top",
                                      "allow /ad top", R"({"last":1})"}));
  // A page-wide exception for every top-level page is a rule like the reset, among the late ones:
  // the user's early rules still go before the reset itself.
  FilterListBuilder everywhere;
  everywhere.Add(Rule(AllowAll, 1, "*", kMainFrame));
  EXPECT_EQ(Short(user.JoinedTo(everywhere.Build())),
            (std::vector<std::string>{"allow .*", "allow /ad", "reset", "reset", "allow /ad top",
                                      R"({"last":1})"}));
  // Nothing to join, or nothing to join to.
  EXPECT_EQ(FilterListBuilder().JoinedTo(list.Build()), list.Build());
  EXPECT_EQ(Short(user.JoinedTo(FilterListBuilder().Build())),
            (std::vector<std::string>{"allow /ad", "reset", "allow /ad top", R"({"last":1})"}));
  for (const char* broken : {"", "[]", "{\"a\":1}", "[\n{}\n", "]\n[{}]"}) {
    EXPECT_EQ(user.JoinedTo(broken), "") << broken;
  }
}

TEST(DeclarativeRulesTest, ReadsWhatTheEngineCanDoAndCountsTheRest) {
  constexpr std::string_view kList = R"([
    {"id":1,"priority":2,"action":{"type":"block"},"condition":{"urlFilter":"||ads.cn^",
      "initiatorDomains":["video.cn"],"domainType":"thirdParty","resourceTypes":["script","image"]}},
    {"id":2,"action":{"type":"allow"},"condition":{"urlFilter":"/ok.js","excludedResourceTypes":["main_frame","script"]}},
    {"id":3,"action":{"type":"block"},"condition":{"regexFilter":"\\.(gif|png)$"}},
    {"id":4,"action":{"type":"redirect","redirect":{"extensionPath":"/noop.js"}},"condition":{"urlFilter":"/ima3.js"}},
    {"id":5,"action":{"type":"block"},"condition":{"urlFilter":"*","requestDomains":["x.cn"]}},
    {"id":6,"action":{"type":"block"},"condition":{"urlFilter":"/a","resourceTypes":["beacon"]}},
    {"id":7,"action":{"type":"block"},"condition":{"urlFilter":42}},
    {"id":8,"action":{"type":"block"},"condition":{"regexFilter":"\\bad"}}
  ])";
  FilterListBuilder builder;
  EXPECT_EQ(AddDeclarativeRules(kList, builder), "");
  const FilterListBuilder::Counts& counts = builder.counts();
  EXPECT_EQ(counts.converted, 2u);
  EXPECT_EQ(counts.translated, 1u);
  EXPECT_EQ(counts.dropped, 5u);
  EXPECT_EQ(counts.dropped_by_reason,
            (std::map<std::string, std::size_t>{{"action redirect", 1},
                                                {"condition requestDomains", 1},
                                                {"unknown resource type", 1},
                                                {"malformed rule", 1},
                                                {"expression", 1}}));
  const std::vector<std::string> resources = Lines(builder.Build());
  ASSERT_EQ(resources.size(), 5u);
  // Priority 1 first: the two ways of the expression, then the allow; priority 2 last.
  EXPECT_NE(resources[0].find(R"("url-filter":"\\.gif$")"), std::string::npos);
  EXPECT_NE(resources[1].find(R"("url-filter":"\\.png$")"), std::string::npos);
  EXPECT_NE(resources[2].find(R"("url-filter":"/ok\\.js","resource-type":["style-sheet","image",)"),
            std::string::npos)
      << resources[2];
  EXPECT_NE(
      resources[3].find(
          R"("if-domain":["*video.cn"],"resource-type":["script","image","svg-document"],"load-type":["third-party"])"),
      std::string::npos)
      << resources[3];
  // Pages in frames are among what the allow covers; top-level pages are not (main_frame is
  // among the excluded types): the reset that ends the list takes them back.
  EXPECT_NE(
      resources[2].find(R"("websocket","document"]},"action":{"type":"ignore-previous-rules"})"),
      std::string::npos)
      << resources[2];
  EXPECT_EQ(resources[4], kTopPageReset);

  EXPECT_NE(AddDeclarativeRules("{\"not\":\"a list\"}", builder), "");
  EXPECT_NE(AddDeclarativeRules("[{\"id\":1,", builder), "");
}

TEST(DeclarativeRulesTest, LeavesOutOnlyMailPixelsWhenAskedTo) {
  // The condition of a block rule (an allow where `allow` says so), and whether it is a mail
  // pixel's: a bare host name, images only, on every page.
  struct Case {
    const char* condition;
    bool mail_pixel;
    bool allow = false;
  };
  const Case kCases[] = {
      {R"("urlFilter":"email.shop.example","resourceTypes":["image"])", true},
      {R"("urlFilter":"click.e-mail_1.news.example","resourceTypes":["image"])", true},
      {R"("urlFilter":"||t.pay.example^","resourceTypes":["image"])", false},
      {R"("urlFilter":"mmstat.example/edm_open?","resourceTypes":["image"])", false},
      {R"("urlFilter":"dripemail2","resourceTypes":["image"])", false},
      {R"("urlFilter":"email.shop.example","resourceTypes":["image","script"])", false},
      {R"("urlFilter":"email.shop.example")", false},
      {R"("urlFilter":"email.shop.example","resourceTypes":["image"],"domainType":"thirdParty")",
       false},
      {R"("urlFilter":"email.shop.example","resourceTypes":["image"],"initiatorDomains":["a.cn"])",
       false},
      {R"("regexFilter":"email\\.shop\\.example","resourceTypes":["image"])", false},
      {R"("urlFilter":"email.shop.example","resourceTypes":["image"])", false, true},
  };
  for (const Case& c : kCases) {
    const std::string rule = std::string(R"([{"id":1,"priority":101,"action":{"type":")") +
                             (c.allow ? "allow" : "block") + R"("},"condition":{)" + c.condition +
                             "}}]";
    for (const bool without : {false, true}) {
      FilterListBuilder builder;
      ASSERT_EQ(AddDeclarativeRules(rule, builder, {.without_mail_pixels = without}), "") << rule;
      const bool dropped = without && c.mail_pixel;
      EXPECT_EQ(builder.counts().dropped, dropped ? 1u : 0u) << rule << " without: " << without;
      EXPECT_EQ(builder.counts().dropped_by_reason.count("a mail-tracking pixel"),
                dropped ? 1u : 0u)
          << rule;
      // A rule left out is not in the list: only the rule that ends every list is.
      EXPECT_EQ(builder.size() == 1, dropped) << rule << " without: " << without;
    }
  }
}

TEST(UserFilterRulesTest, TakesTheBasicSyntaxAndNamesTheLinesItCannotUse) {
  constexpr std::string_view kFile =
      "[Adblock Plus 2.0]\r\n"
      "! 我的规则\n"
      "||ads.example.com^\n"
      "@@||cdn.example.com^$script\n"
      "\n"
      "/banner/*/ad.gif$third-party,domain=video.cn|tv.cn\n"
      "/\\/ad[0-9]+\\.js/$~third-party\n"
      "example.com##.banner\n"
      "||x.com^$popunder\n"
      "/ads/$domain=a.com|~b.a.com\n"
      "/广告/\n"
      "|https://x.com/a b\n"
      "$domain=only.cn\n"
      "  ||trim.example^  \n";
  FilterListBuilder builder;
  const std::vector<UnusableLine> unusable = AddUserRules(kFile, builder);
  std::vector<std::pair<std::size_t, std::string>> named;
  for (const UnusableLine& line : unusable) named.emplace_back(line.number, line.text);
  EXPECT_EQ(named, (std::vector<std::pair<std::size_t, std::string>>{
                       {8, "example.com##.banner"},
                       {9, "||x.com^$popunder"},
                       {10, "/ads/$domain=a.com|~b.a.com"},
                       {11, "/广告/"},
                       {12, "|https://x.com/a b"},
                   }));
  for (const UnusableLine& line : unusable) EXPECT_FALSE(line.why.empty());

  const std::string resources = builder.Build();
  for (
      const char* expected : {
          R"("url-filter":"^[a-z][-+.a-z0-9]*://([^/?#]*\\.)?ads\\.example\\.com[/:]")",
          R"(cdn\\.example\\.com[/:]","resource-type":["script"]},"action":{"type":"ignore-previous-rules"})",
          R"("url-filter":"/banner/.*/ad\\.gif","if-domain":["*video.cn","*tv.cn"])",
          R"("url-filter":"\\/ad[0-9]+\\.js",)",
          R"("load-type":["first-party"])",
          R"("url-filter":".*","if-domain":["*only.cn"])",
          R"(trim\\.example[/:]")",
      }) {
    EXPECT_NE(resources.find(expected), std::string::npos) << expected << "\n" << resources;
  }
  // The user's exception comes after the block it may undo.
  EXPECT_LT(resources.find("ads\\\\.example"), resources.find("ignore-previous-rules"));
}

TEST(UserFilterRules, ALargeFileIsUsedUpToTheLastWholeLineWithinTheLimit) {
  const std::string first(kUserRulesLimitBytes - 4, 'a');
  struct Case {
    std::string text;
    std::size_t kept;
  };
  const Case cases[] = {
      {"||a.example^\n||b.example^", 25},
      {first + "\n", first.size() + 1},
      {first + "\nbcdefgh\n", first.size() + 1},  // the line across the limit goes
      {first + "xyz\n", first.size() + 4},        // exactly at the limit
      {std::string(kUserRulesLimitBytes + 10, 'a'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserRulesWithinLimit(c.text).size(), c.kept);
}

}  // namespace
}  // namespace xm
