/*
 * Implements the Backend interface on GTK and the GLib main loop, with window creation, message
 * boxes and browser matters handed on to other functions and hooks. OpenGtkBackend fixes the
 * display type and program names before GTK starts, and builds the backend only once a display is
 * open, since the constructor installs styles for its screen. Afterwards RunOnce drives
 * everything: posted tasks, signals and window events are all dispatched from it.
 */
#include "gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <utility>
#include <vector>

#include "app_icon.h"
#include "control_style.h"
#include "message_box.h"
#include "native_window.h"
#include "notice_font.h"

namespace xm {
namespace {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendHooks hooks) : hooks_(std::move(hooks)) {
    InstallCompactStyle();
    SetDefaultWindowIcon();
    // GLib calls OnSignal from the main loop rather than inside the signal handler, so the hook
    // may do ordinary work.
    for (int signal : {SIGTERM, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, G_SOURCE_FUNC(OnSignal), this));
    }
  }
  // The signal sources hold a bare pointer to this object and must not outlive it.
  ~GtkBackend() override {
    for (guint source : signal_sources_) g_source_remove(source);
  }

  Size PrimaryScreenSize() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X11 may name no primary monitor; the first one then counts, and with no monitor at all the
    // size is 0 by 0.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return {area.width, area.height};
  }

  std::optional<Rect> WorkArea(Rect outer) override {
    // The centre of the rectangle picks the monitor: left 100 and width 800 ask for x = 500.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(
        gdk_display_get_default(), outer.left + outer.width / 2, outer.top + outer.height / 2);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);  // _NET_WORKAREA on the primary monitor
    return Rect{area.x, area.y, area.width, area.height};
  }

  std::unique_ptr<NativeWindow> CreateWindow(const WindowDesc& desc,
                                             std::span<const UnitState> units, Rect outer,
                                             NativeWindow* owner, bool taskbar,
                                             WindowEvents& events) override {
    // The cast is unchecked: an owner must be null or a window made by this backend.
    return std::make_unique<GtkNativeWindow>(desc, units, outer,
                                             static_cast<GtkNativeWindow*>(owner), taskbar, events,
                                             hooks_.make_browser);
  }

  void Post(std::function<void()> task) override {
    auto holder = std::make_unique<std::function<void()>>(std::move(task));
    // A C callback carries one pointer, so the task travels on the heap. The last function deletes
    // it when the source goes, whether or not it ran. Default priority puts tasks level with
    // ordinary sources instead of behind them, as idle priority would.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        holder.release(),
        [](gpointer data) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
  }

  // Blocks until a source is ready or Wake interrupts the wait.
  void RunOnce() override { g_main_context_iteration(nullptr, TRUE); }
  void Wake() override { g_main_context_wakeup(nullptr); }

  MessageAnswer MessageBox(std::string_view text, MessageBoxStyle style,
                           std::optional<std::string_view> title) override {
    return RunMessageBox(text, style, title);
  }

  void ShutDown() override {
    if (hooks_.shut_down) hooks_.shut_down();
  }

 private:
  static gboolean OnSignal(GtkBackend* self) {
    self->hooks_.session_ending();
    // Keeps the source, so a repeated signal calls the hook again.
    return G_SOURCE_CONTINUE;
  }

  GtkBackendHooks hooks_;
  std::vector<guint> signal_sources_;
};

}  // namespace

std::unique_ptr<Backend> OpenGtkBackend(GtkBackendHooks hooks) {
  // Window positions are part of the program's behaviour; only X11 lets a program place windows.
  gdk_set_allowed_backends("x11");
  g_set_prgname("xingmu-huibo");
  gdk_set_program_class("Xingmu-huibo");
  AddNoticeFont();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>(std::move(hooks));
}

}  // namespace xm
