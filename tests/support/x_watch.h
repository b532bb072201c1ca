#pragma once

// The X side shared by the probes that watch other clients' windows (tests/e2e/geometry_probe.cpp,
// bench/dock_probe.cpp): the display, the watch on the root and its children, reading properties,
// and the loop that hands X events and the lines read from stdin to the probe.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace xm {

// A probe derives from this, says what to do with a top-level window, an event and a line of
// stdin, and calls Run().
class XWatch {
 public:
  struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
  };
  using DisplayOwner = std::unique_ptr<Display, DisplayClose>;

  // Opens the display DISPLAY names, or says on stderr, as `program`, that it cannot. X errors are
  // ignored from then on: windows come and go while a probe looks at them, and a request on a
  // gone window is not a failure.
  static DisplayOwner Open(const char* program) {
    DisplayOwner display(XOpenDisplay(nullptr));
    if (!display) {
      std::fprintf(stderr, "%s: cannot open the display\n", program);
      return display;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return display;
  }

  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;

  // Hands X events to OnEvent and the lines of stdin to OnLine until stdin ends or OnLine says to
  // stop; the exit status.
  int Run() {
    std::string input;
    for (;;) {
      Drain(false);
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (poll(fds, 2, BeforeWait()) < 0) continue;
      if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return 0;  // whoever drives us is gone
      input.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (!OnLine(line)) return 0;
      }
      XFlush(display_);
      std::fflush(stdout);
    }
  }

 protected:
  explicit XWatch(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
  virtual ~XWatch() = default;

  Display* display() const { return display_; }
  ::Window root() const { return root_; }

  // Listens for windows made, reparented, mapped and moved on the root, hands each top-level
  // window there is already to OnTopLevel, and returns once the server has done all that.
  void WatchTopLevels() {
    XSelectInput(display_, root_, SubstructureNotifyMask);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count; ++i) OnTopLevel(children[i]);
      if (children != nullptr) XFree(children);
    }
    XSync(display_, False);
  }

  // Hands every event the server has sent to OnEvent; with `sync`, after a round trip, so that
  // every event caused before now is among them.
  void Drain(bool sync) {
    if (sync) XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      OnEvent(event);
    }
  }

  // The instance half of the window's WM_CLASS; empty when it has none.
  std::string Instance(::Window window) const {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display_, window, &hint) != 0) {
      if (hint.res_name != nullptr) name = hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    return name;
  }

  // The 32-bit values (at most 64) of the window's property `name` of `type`; none when it is
  // missing or of another type or format.
  std::vector<long> Cardinals(::Window window, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const long* v = reinterpret_cast<const long*>(data);
      values.assign(v, v + count);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  virtual void OnTopLevel(::Window window) = 0;
  virtual void OnEvent(const XEvent& event) = 0;
  // False: stop.
  virtual bool OnLine(const std::string& line) = 0;
  // Called before each wait for X or stdin; how long that wait may last in milliseconds (-1: until
  // one of them has something).
  virtual int BeforeWait() { return -1; }

 private:
  Display* const display_;
  const ::Window root_;
};

}  // namespace xm
