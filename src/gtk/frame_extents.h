#pragma once

#include <gdk/gdk.h>

#include <array>
#include <optional>

#include "geometry_reconciler.h"

// What the window manager tells about the frame it draws around a client window (X11).
namespace xm {

// The frame last seen around a window that is (or is not) resizable: the frames of the two kinds
// differ, and some managers cannot be asked in advance.
std::optional<Extents> LastExtents(bool resizable);
void RememberExtents(bool resizable, Extents extents);

// The window's _NET_FRAME_EXTENTS, if the manager has set them.
std::optional<Extents> ReadFrameExtents(GdkWindow* gdk_window);

// The frame measured from the window system's own geometry: where the client window stands
// inside the manager's frame window. For managers that publish no _NET_FRAME_EXTENTS.
std::optional<Extents> MeasureFrameExtents(GdkWindow* gdk_window, unsigned long frame);

// Whether the window's _NET_WM_STATE holds `state` (an atom's name).
bool HasWmState(GdkWindow* gdk_window, const char* state);

// Whether the manager has the window maximized, in both ways or only in one (_NET_WM_STATE).
bool ReadMaximized(GdkWindow* gdk_window);

// Sends an EWMH client message about the window to the manager, if it supports that message.
bool SendToManager(GdkWindow* gdk_window, const char* message, std::array<long, 5> data);

// Asks the window manager which frame it will draw around a window that is not mapped yet, and
// waits a moment for the answer.
std::optional<Extents> RequestFrameExtents(GdkWindow* gdk_window);

// The manager's frame window around a mapped client window (its top-level ancestor below the
// root), or 0 when the window has no frame.
unsigned long FindFrameWindow(GdkWindow* gdk_window);

}  // namespace xm
