#pragma once

#include <optional>
#include <vector>

#include "backend.h"

namespace xm {

// The width of the window manager's frame on each side of the client window, in device pixels.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

// What the backend asks the window system for, in the toolkit's pixels: the frame's top-left
// corner and the client window's size.
struct ClientRequest {
  int left = 0, top = 0, client_width = 1, client_height = 1;
  friend bool operator==(const ClientRequest&, const ClientRequest&) = default;
};

// What to do after a report from the window system.
struct GeometryAnswer {
  std::optional<Rect> changed;  // the outer rectangle the toolkit now counts as current
  bool ask_again = false;       // ask for the current rectangle once more (Request())
  friend bool operator==(const GeometryAnswer&, const GeometryAnswer&) = default;
};

// Keeps one window's outer rectangle as the toolkit counts it, and reconciles it with what the
// window manager reports. On X11 a move or resize is a request that the manager answers later,
// adjusts, or overrules, and the manager (or the user through it) moves windows on its own.
//
// Units: the toolkit works in the desktop's logical pixels; X11 coordinates, configure events
// and frame extents are device pixels (scale times as many). Every report comes in as device
// pixels and is converted here, with one rounding rule, so that a rectangle the toolkit asked
// for reads back unchanged once the manager grants it:
//   outer left, top = device / scale, rounded down;
//   outer width, height = device / scale, rounded up;
//   client size asked for = (outer * scale - frame) / scale, rounded down.
class GeometryReconciler {
 public:
  GeometryReconciler(Rect outer, int scale, Extents extents);

  Rect outer() const { return outer_; }
  const Extents& extents() const { return extents_; }
  int scale() const { return scale_; }

  // The toolkit's write: counts `outer` as current at once and returns what to ask for.
  ClientRequest Ask(Rect outer);
  // What to ask for to get the current rectangle (again), counted as a new request.
  ClientRequest Request();
  // The client size, in the toolkit's pixels, that the current rectangle has with the normal
  // frame.
  Size ClientSize() const;

  // The client window's rectangle in root coordinates (a ConfigureNotify of the client, its
  // position translated to the root window).
  GeometryAnswer ClientConfigured(Rect client);
  // The manager's frame window moved or was resized. Only a move of a frame that keeps its size
  // counts: managers tell the client of a drag only when it ends, their frames may hold
  // invisible borders, and they animate a minimize or restore by resizing the frame.
  GeometryAnswer FrameConfigured(Rect frame);
  // _NET_FRAME_EXTENTS changed: the outer rectangle stays, the client is fitted to it.
  GeometryAnswer ExtentsChanged(Extents extents);
  // The manager mapped the window (took it over, or restored it): it may place it by its own
  // rules and drop a move made meanwhile, so the current rectangle is asked for again.
  GeometryAnswer Mapped();
  void Unmapped();
  // Minimized (iconified) or back: while minimized the window keeps its normal rectangle and
  // what the manager does to the frame (an animation, an icon place) is not the window's.
  void Minimized(bool minimized);
  // A while after the last request: requests not answered as asked were adjusted or overruled,
  // and what the manager reports stands. Right after a map the rectangle is first asked for
  // once more, since a manager may have dropped a request that came while it took the window
  // over.
  GeometryAnswer Settle();
  // A page of the window has the whole screen: the window is fullscreen, without a frame, and
  // nothing the manager reports meanwhile is the window's rectangle or frame. When it is normal
  // again (false), the current rectangle is asked for again.
  GeometryAnswer PageFullscreen(bool fullscreen);
  // The manager has maximized the window (both ways, or only its width or its height), or has
  // given it back its own size. Maximized is a state of the window, not its rectangle: the
  // toolkit keeps counting the rectangle from before, which the manager gives back on restore
  // (and which a close saves); nothing the manager reports meanwhile, frame included, is the
  // window's. Once restored, the current rectangle is asked for again.
  GeometryAnswer Maximized(bool maximized);
  bool maximized() const { return maximized_; }

  bool pending() const { return !pending_.empty(); }

 private:
  // Held in a state of the manager's or the page's, whose rectangle is not the window's.
  bool Held() const { return page_fullscreen_ || maximized_; }
  bool Listening() const { return mapped_ && !minimized_ && !Held(); }
  Rect OuterOfClient(Rect client) const;  // toolkit pixels
  GeometryAnswer Release();  // out of a held state: the current rectangle is asked for again
  GeometryAnswer Compare();

  Rect outer_;  // what the toolkit counts as current, toolkit pixels
  int scale_;
  Extents extents_;
  std::vector<Rect> pending_;   // our own requests the manager has not answered yet
  std::optional<Rect> client_;  // the client window as last reported, device pixels
  std::optional<Rect> frame_;   // the frame window as last reported, device pixels
  bool mapped_ = false;
  bool minimized_ = false;
  bool page_fullscreen_ = false;
  bool maximized_ = false;
  bool taking_over_ = false;          // mapped, and no request has settled since
  bool heard_since_request_ = false;  // the manager reported something after the last request
};

}  // namespace xm
