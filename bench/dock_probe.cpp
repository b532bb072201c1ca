// The X side of bench/run: watches top-level windows come up and move, and acts on them, with
// every moment stamped from CLOCK_MONOTONIC (the clock of Python's time.monotonic_ns()).
//
// It listens on the root window with SubstructureNotifyMask and on every new top-level window
// with StructureNotifyMask, so it learns of each window manager frame (ReparentNotify), each map
// and each frame move as the X server reports them: no polling, the resolution is that of the
// event delivery (microseconds).
//
// Lines written to stdout, one per event:
//   ready NS
//   viewable NS CLIENT INSTANCE X Y W H PID CPU
//                                          a window with that WM_CLASS instance became viewable;
//                                          X Y W H is its outer rectangle (the frame's), PID its
//                                          _NET_WM_PID (0: unknown) and CPU the nanoseconds that
//                                          process had run on a CPU by then, all threads (-1:
//                                          unknown)
//   unmapped NS CLIENT INSTANCE
//   frame NS CLIENT INSTANCE X Y W H       the window manager moved or resized the frame
//   client NS CLIENT INSTANCE X Y W H S    the client heard of its place (S = 1: synthetic, from
//                                          the window manager; X Y are then root coordinates)
//   sent NS WHAT ...                       a command's request left for the server at NS
//   seen NS CLIENT                         the watched pixels showed the colour watched for
//   drawn NS CLIENT INSTANCE               the window's region named by "draw" showed its colour
//                                          (NS: when the server told of the drawing that did it)
//   error TEXT
// Commands read from stdin, one per line (window ids in decimal):
//   move WID X Y                  XMoveWindow on a client; the manager places its frame at X Y
//   click WID X Y                 pointer to client point X Y, button 1 down, up 15 ms later
//   drag WID DX DY STEPS MS       button 1 down in the title bar, STEPS motions to DX DY away,
//                                 one every MS milliseconds, then up
//   watch WID X Y RRGGBB TOL      reads the 4 x 4 pixels at client point X Y of WID every 4 ms
//                                 until every channel of each is within TOL of RRGGBB (hex), then
//                                 says "seen"; NS is that of the first read that matched
//   unwatch                       stops watching
//   draw INSTANCE X Y W H RRGGBB TOL
//                                 from when the next window of that WM_CLASS instance becomes
//                                 viewable, reads the region X Y W H of its client area each time
//                                 the server says something was drawn into it (DAMAGE), until a
//                                 pixel there is within TOL of RRGGBB in every channel (with
//                                 !RRGGBB: a pixel that is not); then says "drawn". What the user
//                                 sees of a window, text and all.
//   quit
// Usage: bench_dock_probe   (DISPLAY names the screen)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "x_watch.h"

namespace xm {
namespace {

std::int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Client {
  Window frame = 0;
  std::string instance;  // empty until known
  bool viewable = false;
};

class Probe final : public XWatch {
 public:
  Probe(Display* display, int damage_event_base)
      : XWatch(display), damage_notify_(damage_event_base + XDamageNotify) {
    WatchTopLevels();  // windows that exist already too
    std::printf("ready %" PRId64 "\n", Now());
    std::fflush(stdout);
  }

 private:
  // A region of a window read until it shows a colour ("draw").
  struct DrawWatch {
    Window window = 0;
    std::string instance;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long colour = 0;
    int tolerance = 0;
    bool unlike = false;  // a pixel unlike the colour will do
  };

  void Watch(Window window) {
    if (clients_.count(window) != 0 || frames_.count(window) != 0) return;
    XSelectInput(display(), window, StructureNotifyMask);
    clients_[window] = Client{};
  }

  long WindowPid(Window window) {
    const std::vector<long> pid = Cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    return pid.size() == 1 ? pid[0] : 0;
  }

  // Time on a CPU of every thread of the process so far (the first field of schedstat).
  static std::int64_t CpuNs(long pid) {
    if (pid <= 0) return -1;
    std::error_code error;
    std::int64_t total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "schedstat");
      std::int64_t ns = 0;
      if (stat >> ns) total += ns;
    }
    return error ? -1 : total;
  }

  // The outer rectangle: the frame with its border, or the window itself without a manager.
  Rect Outer(Window client, const Client& info) {
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    const Window window = info.frame != 0 ? info.frame : client;
    XGetGeometry(display(), window, &root_return, &x, &y, &width, &height, &border, &depth);
    return {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
  }

  // After any map: which watched windows became viewable.
  void CheckViewable(std::int64_t now) {
    for (auto& [window, info] : clients_) {
      if (info.viewable) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display(), window, &attributes) == 0) continue;
      if (attributes.map_state != IsViewable) continue;
      if (info.instance.empty()) info.instance = Instance(window);
      if (info.instance.empty()) continue;  // not a program's window
      info.viewable = true;
      const Rect r = Outer(window, info);
      const long pid = WindowPid(window);
      std::printf("viewable %" PRId64 " %lu %s %d %d %d %d %ld %" PRId64 "\n", now, window,
                  info.instance.c_str(), r.x, r.y, r.width, r.height, pid, CpuNs(pid));
      StartDrawWatch(window, info.instance, now);
    }
    std::fflush(stdout);
  }

  // A window of an instance named by "draw" is viewable: from now on, each drawing into it is
  // checked (and what it holds already).
  void StartDrawWatch(Window window, const std::string& instance, std::int64_t now) {
    auto it = draw_wanted_.find(instance);
    if (it == draw_wanted_.end()) return;
    DrawWatch watch = it->second;
    draw_wanted_.erase(it);
    watch.window = window;
    watch.instance = instance;
    const Damage damage = XDamageCreate(display(), window, XDamageReportNonEmpty);
    if (!CheckDrawn(watch, now))
      draw_watches_[damage] = watch;
    else
      XDamageDestroy(display(), damage);
  }

  // Whether some pixel of the watched region shows the colour (or, `unlike`, another one); says
  // "drawn" when it does.
  bool CheckDrawn(const DrawWatch& w, std::int64_t now) {
    XImage* image = XGetImage(display(), w.window, w.x, w.y, w.width, w.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool any = false;
    for (int y = 0; y < w.height && !any; ++y) {
      for (int x = 0; x < w.width && !any; ++x) {
        any = Near(image, XGetPixel(image, x, y), w.colour, w.tolerance) != w.unlike;
      }
    }
    XDestroyImage(image);
    if (any) {
      std::printf("drawn %" PRId64 " %lu %s\n", now, w.window, w.instance.c_str());
      std::fflush(stdout);
    }
    return any;
  }

  void OnDamage(const XDamageNotifyEvent& event, std::int64_t now) {
    XDamageSubtract(display(), event.damage, None, None);
    auto it = draw_watches_.find(event.damage);
    if (it == draw_watches_.end()) return;
    if (CheckDrawn(it->second, now)) {
      XDamageDestroy(display(), event.damage);
      draw_watches_.erase(it);
    }
  }

  void OnTopLevel(Window window) override { Watch(window); }

  void OnEvent(const XEvent& event) override {
    const std::int64_t now = Now();
    if (event.type == damage_notify_) {
      OnDamage(reinterpret_cast<const XDamageNotifyEvent&>(event), now);
      return;
    }
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == root()) Watch(event.xcreatewindow.window);
        break;
      case ReparentNotify: {
        const Window window = event.xreparent.window;
        const Window parent = event.xreparent.parent;
        auto it = clients_.find(window);
        if (it == clients_.end()) break;
        if (parent == root()) {
          if (it->second.frame != 0) frames_.erase(it->second.frame);
          it->second.frame = 0;
        } else {
          it->second.frame = parent;
          frames_[parent] = window;
          clients_.erase(parent);  // a frame, not a program's window
        }
        break;
      }
      case MapNotify:
        CheckViewable(now);
        break;
      case UnmapNotify: {
        Window window = event.xunmap.window;
        if (auto frame = frames_.find(window); frame != frames_.end()) window = frame->second;
        auto it = clients_.find(window);
        if (it != clients_.end() && it->second.viewable) {
          it->second.viewable = false;
          std::printf("unmapped %" PRId64 " %lu %s\n", now, window, it->second.instance.c_str());
          std::fflush(stdout);
        }
        break;
      }
      case DestroyNotify: {
        const Window window = event.xdestroywindow.window;
        auto it = clients_.find(window);
        if (it != clients_.end()) {
          if (it->second.viewable) {
            std::printf("unmapped %" PRId64 " %lu %s\n", now, window, it->second.instance.c_str());
            std::fflush(stdout);
          }
          if (it->second.frame != 0) frames_.erase(it->second.frame);
          clients_.erase(it);
        }
        frames_.erase(window);
        break;
      }
      case ConfigureNotify: {
        const XConfigureEvent& c = event.xconfigure;
        if (c.event == root()) {
          auto frame = frames_.find(c.window);
          if (frame == frames_.end()) break;
          const Client& info = clients_[frame->second];
          if (info.instance.empty()) break;
          std::printf("frame %" PRId64 " %lu %s %d %d %d %d\n", now, frame->second,
                      info.instance.c_str(), c.x, c.y, c.width + 2 * c.border_width,
                      c.height + 2 * c.border_width);
          std::fflush(stdout);
        } else if (c.event == c.window) {
          auto it = clients_.find(c.window);
          if (it == clients_.end() || it->second.instance.empty()) break;
          std::printf("client %" PRId64 " %lu %s %d %d %d %d %d\n", now, c.window,
                      it->second.instance.c_str(), c.x, c.y, c.width, c.height,
                      c.send_event ? 1 : 0);
          std::fflush(stdout);
        }
        break;
      }
      default:
        break;
    }
  }

  void Sent(const std::string& what) {
    std::printf("sent %" PRId64 " %s\n", Now(), what.c_str());
    std::fflush(stdout);
  }

  void At(std::int64_t when, std::function<void()> action) {
    due_.emplace(when, std::move(action));
  }

  // Runs the steps that are due; how long until the next one, in milliseconds (-1: none).
  int BeforeWait() override {
    bool ran = false;
    while (!due_.empty() && due_.begin()->first <= Now()) {
      auto action = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      action();
      ran = true;
    }
    if (ran) XFlush(display());
    if (due_.empty()) return -1;
    const std::int64_t wait = (due_.begin()->first - Now() + 999'999) / 1'000'000;
    return wait < 0 ? 0 : static_cast<int>(wait);
  }

  bool OnLine(const std::string& line) override {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "quit") return false;
    unsigned long window = 0;
    if (verb == "move") {
      int x = 0, y = 0;
      if (!(words >> window >> x >> y)) return Error(line);
      const std::int64_t now = Now();
      XMoveWindow(display(), window, x, y);
      XFlush(display());
      std::printf("sent %" PRId64 " move %lu %d %d\n", now, window, x, y);
      std::fflush(stdout);
    } else if (verb == "click") {
      int x = 0, y = 0;
      if (!(words >> window >> x >> y)) return Error(line);
      XWarpPointer(display(), 0, window, 0, 0, 0, 0, x, y);
      XTestFakeButtonEvent(display(), 1, True, CurrentTime);
      XFlush(display());
      At(Now() + 15'000'000, [this, window] {
        const std::int64_t now = Now();
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        XFlush(display());
        std::printf("sent %" PRId64 " click %lu\n", now, window);
        std::fflush(stdout);
      });
    } else if (verb == "drag") {
      int dx = 0, dy = 0, steps = 0, ms = 0;
      if (!(words >> window >> dx >> dy >> steps >> ms) || steps <= 0) return Error(line);
      // A point in the title bar, well away from its buttons.
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display(), window, root(), 200, -8, &x, &y, &child);
      const int screen = DefaultScreen(display());
      XTestFakeMotionEvent(display(), screen, x, y, CurrentTime);
      XTestFakeButtonEvent(display(), 1, True, CurrentTime);
      XFlush(display());
      Sent("press " + std::to_string(x) + " " + std::to_string(y));
      const std::int64_t start = Now();
      for (int i = 1; i <= steps; ++i) {
        const int px = x + dx * i / steps, py = y + dy * i / steps;
        At(start + std::int64_t{i} * ms * 1'000'000, [this, screen, px, py, i] {
          const std::int64_t now = Now();
          XTestFakeMotionEvent(display(), screen, px, py, CurrentTime);
          XFlush(display());
          std::printf("sent %" PRId64 " motion %d %d %d\n", now, i, px, py);
          std::fflush(stdout);
        });
      }
      At(start + std::int64_t{steps + 1} * ms * 1'000'000, [this] {
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        XFlush(display());
        Sent("release");
      });
    } else if (verb == "watch") {
      PixelWatch watch;
      std::string colour;
      if (!(words >> watch.window >> watch.x >> watch.y >> colour >> watch.tolerance)) {
        return Error(line);
      }
      char* end = nullptr;
      watch.colour = std::strtoul(colour.c_str(), &end, 16);
      if (colour.size() != 6 || *end != '\0') return Error(line);
      watch.serial = ++watch_serial_;
      watch_ = watch;
      PollWatch(watch.serial);
    } else if (verb == "unwatch") {
      watch_.reset();
    } else if (verb == "draw") {
      DrawWatch watch;
      std::string instance, colour;
      if (!(words >> instance >> watch.x >> watch.y >> watch.width >> watch.height >> colour >>
            watch.tolerance) ||
          watch.width <= 0 || watch.height <= 0) {
        return Error(line);
      }
      watch.unlike = colour.starts_with('!');
      if (watch.unlike) colour.erase(0, 1);
      char* end = nullptr;
      watch.colour = std::strtoul(colour.c_str(), &end, 16);
      if (colour.size() != 6 || *end != '\0') return Error(line);
      draw_wanted_[instance] = watch;
    } else {
      return Error(line);
    }
    return true;
  }

  // One read of the watched pixels; true once they show the colour. A window that is gone or
  // not viewable yet reads as no match.
  bool Matches(const std::int64_t now) {
    const PixelWatch& w = *watch_;
    XImage* image =
        XGetImage(display(), w.window, w.x, w.y, kWatchSize, kWatchSize, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool all = true;
    for (int y = 0; y < kWatchSize && all; ++y) {
      for (int x = 0; x < kWatchSize && all; ++x) {
        all = Near(image, XGetPixel(image, x, y), w.colour, w.tolerance);
      }
    }
    XDestroyImage(image);
    if (all) std::printf("seen %" PRId64 " %lu\n", now, w.window);
    return all;
  }

  // Whether every channel of the pixel is within `tolerance` of the colour's (0xRRGGBB).
  static bool Near(const XImage* image, unsigned long pixel, unsigned long colour, int tolerance) {
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    for (int c = 0; c < 3; ++c) {
      const int wanted = static_cast<int>((colour >> (16 - 8 * c)) & 0xff);
      if (std::abs(Channel(pixel, masks[c]) - wanted) > tolerance) return false;
    }
    return true;
  }

  // A colour channel scaled to 0..255, from the pixel and the channel's mask.
  static int Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
  }

  void PollWatch(std::uint64_t serial) {
    if (!watch_ || watch_->serial != serial) return;
    if (Matches(Now())) {
      watch_.reset();
      std::fflush(stdout);
      return;
    }
    At(Now() + kWatchEveryNs, [this, serial] { PollWatch(serial); });
  }

  bool Error(const std::string& line) {
    std::printf("error bad command: %s\n", line.c_str());
    std::fflush(stdout);
    return true;
  }

  static constexpr int kWatchSize = 4;
  static constexpr std::int64_t kWatchEveryNs = 4'000'000;
  struct PixelWatch {
    Window window = 0;
    int x = 0, y = 0;
    unsigned long colour = 0;
    int tolerance = 0;
    std::uint64_t serial = 0;
  };

  const int damage_notify_;                       // the DAMAGE extension's event type
  std::map<std::string, DrawWatch> draw_wanted_;  // by instance, until such a window is viewable
  std::map<Damage, DrawWatch> draw_watches_;      // viewable windows, until their region shows
  std::optional<PixelWatch> watch_;               // pixels read until they show a colour
  std::uint64_t watch_serial_ = 0;
  std::map<Window, Client> clients_;  // watched top-level windows, by client window
  std::map<Window, Window> frames_;   // frame -> client
  std::multimap<std::int64_t, std::function<void()>> due_;  // timed steps of clicks and drags
};

}  // namespace
}  // namespace xm

int main() {
  const xm::XWatch::DisplayOwner display = xm::XWatch::Open("bench_dock_probe");
  if (!display) return 1;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) == 0) {
    std::fprintf(stderr, "bench_dock_probe: the X server has no XTEST extension\n");
    return 1;
  }
  int damage_event_base = 0, damage_error_base = 0;
  if (XDamageQueryExtension(display.get(), &damage_event_base, &damage_error_base) == 0) {
    std::fprintf(stderr, "bench_dock_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  return xm::Probe(display.get(), damage_event_base).Run();
}
