#include "downloads/show_in_folder.h"

#include <gio/gio.h>

#include <memory>

#include "gobject_ptr.h"
#include "box/session_bus.h"

namespace xm {
namespace {

// Long enough for a file manager that the bus starts on the call.
constexpr int kShowItemsTimeoutMs = 10000;

struct Request {
  std::string path;
  std::function<void()> failed;
  GWeakRef parent;

  Request(GtkWindow* window, std::string file, std::function<void()> on_failure)
      : path(std::move(file)), failed(std::move(on_failure)) {
    g_weak_ref_init(&parent, window);
  }
  ~Request() { g_weak_ref_clear(&parent); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

// The folder's own application: what the desktop opens a folder with. (gtk_show_uri_on_window
// says it succeeded when a parent is given, whether or not anything opens the folder.)
void OpenFolder(std::unique_ptr<Request> request) {
  char* folder = g_path_get_dirname(request->path.c_str());
  char* uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  GtkWindow* parent = GTK_WINDOW(g_weak_ref_get(&request->parent));
  GdkDisplay* display =
      parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(display));
  gdk_app_launch_context_set_timestamp(context.get(), gtk_get_current_event_time());
  const bool shown = uri != nullptr && g_app_info_launch_default_for_uri(
                                           uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr);
  if (parent != nullptr) g_object_unref(parent);
  g_free(uri);
  if (!shown && request->failed) request->failed();
}

void OnShowItemsDone(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  // A file manager that took the call but is slow to answer may still show the file: do not open
  // a second window then.
  const bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_error_free(error);
  if (!late) OpenFolder(std::move(request));
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  char* uri = g_filename_to_uri(request->path.c_str(), nullptr, nullptr);
  if (!bus || uri == nullptr) {
    g_free(uri);
    OpenFolder(std::move(request));
    return;
  }
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, OnShowItemsDone, request.release());
  g_free(uri);
}

}  // namespace

void ShowInFolder(GtkWindow* parent, const std::string& path, std::function<void()> failed) {
  auto request = std::make_unique<Request>(parent, path, std::move(failed));
  if (!SessionBusKnown()) {
    OpenFolder(std::move(request));
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnBus, request.release());
}

}  // namespace xm
