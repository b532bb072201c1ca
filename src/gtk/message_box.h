#pragma once

#include <optional>
#include <string_view>

namespace xm {

// Shows the system message box and waits until it is closed. Texts are code page 936. Returns the
// pressed button as the toolkit numbers them (OK 0, Cancel 1, Abort 2, Retry 3, Ignore 4, Yes 5,
// No 6); closing the box counts as Cancel where there is one, else as its only button.
int RunMessageBox(std::string_view text, int flags, std::optional<std::string_view> title);

}  // namespace xm
