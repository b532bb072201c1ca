/*
 * Reads and remembers the frame a window manager puts around a client window, and sends the
 * manager requests, by talking to the X server directly. The sizes come from the
 * _NET_FRAME_EXTENTS property, or by comparing the geometry of the client with that of the
 * ancestor found by FindFrameWindow. Property and geometry queries run inside GDK error traps,
 * because a window can vanish between two calls and an untrapped X error ends the program. The
 * remembered extents are process-wide and change only through RememberExtents.
 */
#include "frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace xm {

namespace {

// Holds at most two entries, one for each value of resizable; a later frame replaces the earlier
// one of its kind.
std::map<bool, Extents>& LastSeen() {
  static std::map<bool, Extents> extents;
  return extents;
}

}  // namespace

// An empty result means no frame of this kind was seen yet, which differs from a remembered frame
// of zero width.
std::optional<Extents> LastExtents(bool resizable) {
  auto seen = LastSeen().find(resizable);
  if (seen == LastSeen().end()) return std::nullopt;
  return seen->second;
}

void RememberExtents(bool resizable, Extents extents) {
  LastSeen()[resizable] = extents;
}

std::optional<Extents> ReadFrameExtents(GdkWindow* gdk_window) {
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  // The length 4 counts 32-bit items: one each for left, right, top and bottom.
  int status = XGetWindowProperty(xdisplay, GDK_WINDOW_XID(gdk_window), property, 0, 4, False,
                                  XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<Extents> result;
  // A missing property also returns Success, but with type 0 and no items, so the type, format and
  // count decide.
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
    // Xlib delivers items of format 32 as longs, which take 8 bytes each on 64-bit Linux; reading
    // them as 32-bit integers would mix up the values.
    const long* v = reinterpret_cast<const long*>(data);
    result = Extents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                     static_cast<int>(v[3])};
  }
  if (data != nullptr) XFree(data);
  return result;
}

namespace {

// The atoms of the window's _NET_WM_STATE.
std::vector<Atom> ReadWmStates(GdkWindow* gdk_window) {
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(xdisplay, GDK_WINDOW_XID(gdk_window),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::vector<Atom> states;
  // A missing property or one of another type leaves the list empty, and HasWmState then answers
  // false.
  if (status == Success && type == XA_ATOM && format == 32 && data != nullptr) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    states.assign(atoms, atoms + count);
  }
  if (data != nullptr) XFree(data);
  return states;
}

}  // namespace

bool HasWmState(GdkWindow* gdk_window, const char* state) {
  const Atom wanted =
      gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk_window), state);
  const std::vector<Atom> states = ReadWmStates(gdk_window);
  return std::find(states.begin(), states.end(), wanted) != states.end();
}

bool ReadMaximized(GdkWindow* gdk_window) {
  return HasWmState(gdk_window, "_NET_WM_STATE_MAXIMIZED_VERT") ||
         HasWmState(gdk_window, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

std::optional<Extents> MeasureFrameExtents(GdkWindow* gdk_window, unsigned long frame) {
  if (frame == 0) return std::nullopt;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const ::Window client = GDK_WINDOW_XID(gdk_window);
  ::Window root = 0, child = 0;
  int frame_x = 0, frame_y = 0, client_x = 0, client_y = 0, x = 0, y = 0;
  unsigned int frame_width = 0, frame_height = 0, client_width = 0, client_height = 0;
  unsigned int border = 0, depth = 0;
  gdk_x11_display_error_trap_push(gdk_display);
  // Both origins are translated to root coordinates, because XGetGeometry gives a place relative
  // to the parent only. The chain stops at the first call that fails, and no partial result is
  // used.
  const bool read =
      XGetGeometry(display, frame, &root, &x, &y, &frame_width, &frame_height, &border, &depth) !=
          0 &&
      XTranslateCoordinates(display, frame, root, 0, 0, &frame_x, &frame_y, &child) != 0 &&
      XGetGeometry(display, client, &root, &x, &y, &client_width, &client_height, &border,
                   &depth) != 0 &&
      XTranslateCoordinates(display, client, root, 0, 0, &client_x, &client_y, &child) != 0;
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  if (!read) return std::nullopt;
  // Example: a frame of 810x635 at (100,100) around a client of 800x600 at (105,130) gives left 5,
  // right 810-800-5 = 5, top 30 and bottom 635-600-30 = 5.
  const Extents extents{
      client_x - frame_x,
      static_cast<int>(frame_width) - static_cast<int>(client_width) - (client_x - frame_x),
      client_y - frame_y,
      static_cast<int>(frame_height) - static_cast<int>(client_height) - (client_y - frame_y)};
  // A client that reaches beyond the given frame on some side yields a negative width, which is no
  // usable frame.
  if (extents.left < 0 || extents.right < 0 || extents.top < 0 || extents.bottom < 0) {
    return std::nullopt;
  }
  return extents;
}

bool SendToManager(GdkWindow* gdk_window, const char* message, std::array<long, 5> data) {
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  // Without this check RequestFrameExtents would wait its full time for a manager that does not
  // know the message.
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(message))) {
    return false;
  }
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, message);
  event.xclient.format = 32;
  for (size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  // The message goes to the root window with these two masks, which is how EWMH managers receive
  // requests; the client window is named inside the event.
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_get_default_root_window()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
  // True means the message was sent, not that the manager acted on it.
  return true;
}

// Blocks the caller and runs no main loop while it polls; that works because ReadFrameExtents asks
// the server itself. It makes up to 300 tries 1 ms apart, and the time of the queries comes on
// top.
std::optional<Extents> RequestFrameExtents(GdkWindow* gdk_window) {
  if (!SendToManager(gdk_window, "_NET_REQUEST_FRAME_EXTENTS", {})) return std::nullopt;
  constexpr int kWaitMs = 300, kStepMs = 1;
  for (int waited = 0; waited < kWaitMs; waited += kStepMs) {
    if (auto extents = ReadFrameExtents(gdk_window)) return extents;
    g_usleep(kStepMs * 1000);
  }
  return std::nullopt;
}

// Climbs from the client to the ancestor whose parent is the root. With client, inner window,
// frame and root nested in that order, it returns the frame.
unsigned long FindFrameWindow(GdkWindow* gdk_window) {
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const ::Window client = GDK_WINDOW_XID(gdk_window);
  ::Window root = 0, parent = 0, current = client;
  ::Window* children = nullptr;
  unsigned int count = 0;
  gdk_x11_display_error_trap_push(gdk_display);
  while (XQueryTree(display, current, &root, &parent, &children, &count) != 0) {
    // XQueryTree allocates the child list on each round, though only the parent is needed here.
    if (children != nullptr) XFree(children);
    children = nullptr;
    if (parent == 0 || parent == root) break;
    current = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // Nothing was climbed when the client sits directly under the root or the first query failed.
  return current == client ? 0 : current;
}

}  // namespace xm
