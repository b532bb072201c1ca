#pragma once

#include <functional>
#include <string>

// What the program has to tell the user about the pages themselves (website data that cannot be
// kept, ad filtering that is off): a bar at the top of the browser box, in Chinese, once a run.
namespace xm {

// Says `text` in every browser box, and in every box made later in this run; the same text is
// said once.
void SayInBoxes(const std::string& text);

// `show` hears of every note said, those said before it came included; until UnwatchBoxNotes.
void WatchBoxNotes(const void* owner, std::function<void(const std::string&)> show);
void UnwatchBoxNotes(const void* owner);

}  // namespace xm
