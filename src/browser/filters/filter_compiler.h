#pragma once

#include <array>
#include <cstddef>
#include <string>

// The filter lists (ads, trackers) as the web engine takes them: the lists compiled in
// (data/filters), each a list of the engine's of its own (it takes 150,000 rules a list), with the
// user's own rules ($XDG_CONFIG_HOME/xingmu-huibo/filters.txt) and the program's, compiled into
// the user's cache ($XDG_CACHE_HOME/xingmu-huibo/content-filters). Compiling them takes one core
// for a while and a few hundred MiB, so the program does it in a process of its own, started as
// `xingmu-huibo --compile-content-filters`; the pages go on meanwhile.
namespace xm {

inline constexpr std::size_t kFilterListCount = 2;
inline constexpr const char* kCompileFiltersArgument = "--compile-content-filters";

// What this user's compiled lists are: where they are kept and the names they have there. A name
// changes with the lists, the user's rules and the engine's version, so a change of any compiles
// them again.
struct FilterListSet {
  std::string store;
  std::array<std::string, kFilterListCount> ids;
};

// The digest of the user's rules file as it is now, empty when there is none. It reads the whole
// file (which may be large): call it off the main thread.
std::string UserRulesDigest();

// The lists for the user's rules file of that digest. A change of the file's text changes their
// names, so the lists are looked up without the rules being read.
FilterListSet FilterListsFor(const std::string& rules_digest);

// The lists' short names, for what is said to the user.
const char* FilterListName(std::size_t list);

// Says once a process, on stderr, that the pages go unfiltered, and why.
void ReportUnfiltered(const std::string& why);
// What a process that compiled the lists said counts as said.
void MarkUnfilteredReported();

// The compiling process: reads the user's rules (naming on stderr each line it cannot use),
// compiles each list that the store does not have (or has in a form the engine no longer takes)
// and removes every other list from the store. One process compiles a user's lists at a time: a
// second waits for the first, then finds them compiled. Returns 0 once all are there, 1 after it
// reported a list it could not compile.
int CompileFilterLists();

}  // namespace xm
