// Records what a window manager tells the program's windows about their geometry, in the order the
// X server delivers it: the client window's ConfigureNotify (real or synthetic), its frame's
// ConfigureNotify, _NET_FRAME_EXTENTS, WM_STATE and _NET_WM_STATE changes, maps and unmaps. An
// X client may select the same events on another client's windows, so this sees what the program
// sees. The geometry tests keep its output as the managers' recorded behaviour.
//
// Usage: geometry_probe INSTANCE...   (DISPLAY names the screen)
// Lines on stdout (coordinates in device pixels, as X gives them):
//   ready
//   mark TEXT                           a line read from stdin, echoed in order
//   INSTANCE configure X Y W H real|sent  the client's ConfigureNotify (real: X Y relative to
//                                         its parent; sent: the manager's, in root coordinates)
//   INSTANCE frame X Y W H              the manager's frame window moved or was resized
//   INSTANCE extents L R T B            _NET_FRAME_EXTENTS
//   INSTANCE wm-state N                 WM_STATE (1 normal, 3 iconic; 0 removed)
//   INSTANCE net-wm-state NAME...       _NET_WM_STATE atoms, without their prefix
//   INSTANCE map | unmap | reparent
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "x_watch.h"

namespace {

class Probe final : public xm::XWatch {
 public:
  Probe(Display* display, std::set<std::string> instances)
      : XWatch(display), instances_(std::move(instances)) {
    WatchTopLevels();
    std::printf("ready\n");
    std::fflush(stdout);
  }

 private:
  // A top-level window: a client of ours, or a frame holding one somewhere below it.
  void Consider(::Window window) {
    const std::string name = Instance(window);
    if (instances_.count(name) != 0) {
      if (clients_.emplace(window, name).second) {
        XSelectInput(display(), window, StructureNotifyMask | PropertyChangeMask);
      }
      return;
    }
    XSelectInput(display(), window, SubstructureNotifyMask);  // to see a client reparented in
  }

  ::Window TopLevel(::Window window) {
    ::Window root = 0, parent = 0, current = window;
    ::Window* children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(display(), current, &root, &parent, &children, &count) != 0) {
      if (children != nullptr) XFree(children);
      children = nullptr;
      if (parent == 0 || parent == root) break;
      current = parent;
    }
    return current;
  }

  void Property(::Window window, const std::string& name, Atom atom) {
    char* atom_name = XGetAtomName(display(), atom);
    const std::string property = atom_name != nullptr ? atom_name : "";
    if (atom_name != nullptr) XFree(atom_name);
    if (property == "_NET_FRAME_EXTENTS") {
      auto v = Cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
      if (v.size() == 4) {
        std::printf("%s extents %ld %ld %ld %ld\n", name.c_str(), v[0], v[1], v[2], v[3]);
      } else {
        std::printf("%s extents removed\n", name.c_str());
      }
    } else if (property == "WM_STATE") {
      auto v = Cardinals(window, "WM_STATE", XInternAtom(display(), "WM_STATE", False));
      std::printf("%s wm-state %ld\n", name.c_str(), v.empty() ? 0L : v[0]);
    } else if (property == "_NET_WM_STATE") {
      std::printf("%s net-wm-state", name.c_str());
      for (long atom_value : Cardinals(window, "_NET_WM_STATE", XA_ATOM)) {
        char* state = XGetAtomName(display(), static_cast<Atom>(atom_value));
        std::string text = state != nullptr ? state : "?";
        if (state != nullptr) XFree(state);
        if (text.rfind("_NET_WM_STATE_", 0) == 0) text = text.substr(14);
        std::printf(" %s", text.c_str());
      }
      std::printf("\n");
    } else {
      return;
    }
    std::fflush(stdout);
  }

  void OnTopLevel(::Window window) override { Consider(window); }

  void OnEvent(const XEvent& event) override {
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == root()) Consider(event.xcreatewindow.window);
        break;
      case ReparentNotify: {
        auto it = clients_.find(event.xreparent.window);
        if (it == clients_.end()) {
          // A client put into a frame we watch for substructure: is it one of ours?
          Consider(event.xreparent.window);
          it = clients_.find(event.xreparent.window);
          if (it == clients_.end()) break;
        }
        const ::Window frame = TopLevel(it->first);
        for (auto f = frames_.begin(); f != frames_.end();) {
          f = f->second == it->first ? frames_.erase(f) : std::next(f);
        }
        if (frame != it->first) {
          frames_[frame] = it->first;
          XSelectInput(display(), frame, StructureNotifyMask | SubstructureNotifyMask);
        }
        std::printf("%s reparent\n", it->second.c_str());
        std::fflush(stdout);
        break;
      }
      case MapNotify:
      case UnmapNotify: {
        const ::Window window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
        auto it = clients_.find(window);
        if (it == clients_.end() || event.xany.window != window) break;
        std::printf("%s %s\n", it->second.c_str(), event.type == MapNotify ? "map" : "unmap");
        std::fflush(stdout);
        break;
      }
      case ConfigureNotify: {
        const XConfigureEvent& c = event.xconfigure;
        if (c.event != c.window) break;
        if (auto it = clients_.find(c.window); it != clients_.end()) {
          std::printf("%s configure %d %d %d %d %s\n", it->second.c_str(), c.x, c.y, c.width,
                      c.height, c.send_event ? "sent" : "real");
        } else if (auto f = frames_.find(c.window); f != frames_.end()) {
          std::printf("%s frame %d %d %d %d\n", clients_[f->second].c_str(), c.x, c.y,
                      c.width + 2 * c.border_width, c.height + 2 * c.border_width);
        } else {
          break;
        }
        std::fflush(stdout);
        break;
      }
      case PropertyNotify:
        if (auto it = clients_.find(event.xproperty.window); it != clients_.end()) {
          Property(it->first, it->second, event.xproperty.atom);
        }
        break;
      case DestroyNotify:
        clients_.erase(event.xdestroywindow.window);
        frames_.erase(event.xdestroywindow.window);
        break;
      default:
        break;
    }
  }

  bool OnLine(const std::string& line) override {
    Drain(true);  // so that a mark follows every event that came before it
    std::printf("mark %s\n", line.c_str());
    return true;
  }

  std::set<std::string> instances_;
  std::map<::Window, std::string> clients_;  // watched client windows and their instance names
  std::map<::Window, ::Window> frames_;      // frame -> client
};

}  // namespace

int main(int argc, char** argv) {
  const xm::XWatch::DisplayOwner display = xm::XWatch::Open("geometry_probe");
  if (!display) return 1;
  return Probe(display.get(), std::set<std::string>(argv + 1, argv + argc)).Run();
}
