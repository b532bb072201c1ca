#pragma once

#include <optional>
#include <string_view>

#include "backend.h"

namespace xm {

// Shows the system message box and waits until it is closed. Texts are code page 936. Closing the
// box by its close box or Esc answers Cancel where there is one, else its only button.
MessageAnswer RunMessageBox(std::string_view text, MessageBoxStyle style,
                            std::optional<std::string_view> title);

}  // namespace xm
