#pragma once

#include <span>

#include "toolkit.h"
#include "window_desc.h"

// The program's three windows, in the order the toolkit is prepared with them.
namespace xm {

inline constexpr WindowId MainWindow{0};
inline constexpr WindowId NoticeWindow{1};
inline constexpr WindowId ToolMenuWindow{2};

// The notice and the tool window: a small fixed frame with a close box only, centred when loaded,
// closed by Esc.
inline constexpr WindowStyle kSmallFixedWindowStyle = {.border = Border::Fixed,
                                                       .control_box = true,
                                                       .min_button = false,
                                                       .max_button = false,
                                                       .movable = true,
                                                       .esc_closes = true,
                                                       .show_in_taskbar = true,
                                                       .topmost = false,
                                                       .start = StartPosition::Centered};

extern const WindowDesc kMainWindowDesc;
extern const WindowDesc kNoticeWindowDesc;
extern const WindowDesc kToolMenuWindowDesc;

std::span<const WindowDesc* const> ProgramWindows();

}  // namespace xm
