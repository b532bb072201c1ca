#pragma once

#include <gdk/gdk.h>

#include <optional>

// What the window manager tells about the frame it draws around a client window (X11).
namespace xm {

// The width of the window manager's frame on each side of the client window.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

// The frame last seen around a window that is (or is not) resizable: the frames of the two kinds
// differ, and some managers cannot be asked in advance.
std::optional<Extents> LastExtents(bool resizable);
void RememberExtents(bool resizable, Extents extents);

// The window's _NET_FRAME_EXTENTS, if the manager has set them.
std::optional<Extents> ReadFrameExtents(GdkWindow* gdk_window);

// Asks the window manager which frame it will draw around a window that is not mapped yet, and
// waits a moment for the answer.
std::optional<Extents> RequestFrameExtents(GdkWindow* gdk_window);

// The manager's frame window around a mapped client window (its top-level ancestor below the
// root), or 0 when the window has no frame.
unsigned long FindFrameWindow(GdkWindow* gdk_window);

}  // namespace xm
