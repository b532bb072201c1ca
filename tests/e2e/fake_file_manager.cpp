// A stand-in for the desktop's file manager on a private session bus: it owns
// org.freedesktop.FileManager1 and, for each ShowItems call, prints "ShowItems URI..." on stdout.
// It prints "ready" once it owns the name. test_downloads.py starts it.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming arguments against this signature before OnCall runs, so the format string
// there has to match it.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = nullptr;
  const char* startup = nullptr;
  // "as" hands over a new iterator that is freed below; "&s" only borrows the string from
  // parameters, so startup is not freed.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::printf("ShowItems");
  const char* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) std::printf(" %s", uri);
  std::printf("\n");
  // A piped stdout is fully buffered; flushing before the reply means the line is out by the time
  // the caller hears back.
  std::fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs once the bus is connected but before the name is requested, so the object already answers
// when "ready" is printed.
void OnBus(GDBusConnection* bus, const char*, gpointer data) {
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  auto* info = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

void OnName(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// GLib also calls this when the bus cannot be reached or the name already has an owner, so a
// failed start ends the loop too.
void OnNameLost(GDBusConnection*, const char*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 OnBus, OnName, OnNameLost, info, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  // The loop is left only through OnNameLost, so getting here always counts as failure.
  return 1;
}
