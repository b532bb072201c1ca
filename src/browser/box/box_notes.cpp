/*
 * Notes stay for the whole run in one static beside the watchers, so a note reaches present
 * watchers at once and later ones as they register.
 */
#include "box/box_notes.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace xm {
namespace {

struct Watcher {
  const void* owner;
  std::function<void(const std::string&)> show;
};

struct Notes {
  std::vector<std::string> said;
  std::vector<Watcher> watchers;
};

Notes& N() {
  static Notes notes;
  return notes;
}

}  // namespace

void SayInBoxes(const std::string& text) {
  Notes& n = N();
  if (std::find(n.said.begin(), n.said.end(), text) != n.said.end()) return;
  // Recorded first, so a watcher that says the same text again stops at the check above.
  n.said.push_back(text);
  // A copy: a watcher may come or go while it is told.
  const std::vector<Watcher> watchers = n.watchers;
  for (const Watcher& w : watchers) w.show(text);
}

void WatchBoxNotes(const void* owner, std::function<void(const std::string&)> show) {
  N().watchers.push_back({owner, show});
  // A copy, since `show` may say a new note and grow the list; already registered, it hears that
  // one through SayInBoxes.
  const std::vector<std::string> said = N().said;
  for (const std::string& text : said) show(text);
}

void UnwatchBoxNotes(const void* owner) {
  auto& watchers = N().watchers;
  watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                [owner](const Watcher& w) { return w.owner == owner; }),
                 watchers.end());
}

}  // namespace xm
