#include "memory/memory_scope.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "memory/control_group.h"
#include "gobject_ptr.h"
#include "box/session_bus.h"

namespace xm {
namespace {

// Where the unified control group hierarchy is mounted (systemd's place for it).
constexpr char kGroupRoot[] = "/sys/fs/cgroup";
constexpr int kCallTimeoutMs = 5000;
// The manager moves the process as it starts the scope, which it does after answering: the move is
// looked for this often, at most this many times.
constexpr guint kMoveCheckMs = 20;
constexpr int kMoveChecks = 100;

struct Request {
  pid_t pid = 0;
  std::uint64_t limit = 0;
  std::string unit;
  std::function<void(const std::string&)> done;
  int checks = 0;
  bool by_socket = false;  // asked on the manager's own socket (else on the session bus)
};

enum class Move { kPending, kFailed, kDone };

// Whether the process is in the scope with the limit in force; `folder` gets the scope's folder.
Move Check(const Request& request, std::string& folder) {
  const std::optional<std::string> text =
      ReadKernelFile("/proc/" + std::to_string(request.pid) + "/cgroup");
  if (!text) return Move::kFailed;  // gone
  const std::optional<std::string> group = UnifiedGroup(*text);
  if (!group) return Move::kFailed;  // no unified hierarchy: no scopes either
  if (!group->ends_with("/" + request.unit)) return Move::kPending;
  folder = kGroupRoot + *group;
  // Without a memory controller for the user's manager, the scope holds no limit.
  const std::optional<std::string> max = ReadKernelFile(folder + "/memory.max");
  const std::optional<std::uint64_t> limit = max ? LimitValue(*max) : std::nullopt;
  return limit && *limit <= request.limit ? Move::kDone : Move::kFailed;
}

gboolean OnMoveCheck(gpointer data) {
  auto* request = static_cast<Request*>(data);
  std::string folder;
  const Move move = Check(*request, folder);
  if (move == Move::kPending && ++request->checks < kMoveChecks) return G_SOURCE_CONTINUE;
  std::unique_ptr<Request> owned(request);
  owned->done(move == Move::kDone ? folder : std::string());
  return G_SOURCE_REMOVE;
}

void ByBus(std::unique_ptr<Request> request);

void OnStarted(GObject* connection, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
  if (reply == nullptr) {
    if (request->by_socket) {
      ByBus(std::move(request));
    } else {
      request->done("");
    }
    return;
  }
  g_variant_unref(reply);
  g_timeout_add(kMoveCheckMs, OnMoveCheck, request.release());
}

// Asks the manager on `connection` (its own socket, or the session bus) for the scope.
void Start(GDBusConnection* connection, std::unique_ptr<Request> request) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  const guint32 pids[] = {static_cast<guint32>(request->pid)};
  g_variant_builder_add(&properties, "(sv)", "PIDs",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, pids, 1, sizeof pids[0]));
  g_variant_builder_add(&properties, "(sv)", "Description",
                        g_variant_new_string("星幕汇播的网页进程"));
  // Memory in use (its own and the files it reads) and none in swap: what the page holds stays
  // within the limit, as the readings of /proc count it.
  g_variant_builder_add(&properties, "(sv)", "MemoryMax", g_variant_new_uint64(request->limit));
  g_variant_builder_add(&properties, "(sv)", "MemorySwapMax", g_variant_new_uint64(0));
  // A scope whose process the kernel ended is failed; it goes all the same, leaving no trace
  // among the user's failed units.
  g_variant_builder_add(&properties, "(sv)", "CollectMode",
                        g_variant_new_string("inactive-or-failed"));
  GVariant* arguments =
      g_variant_new("(ssa(sv)a(sa(sv)))", request->unit.c_str(), "fail", &properties, nullptr);
  // On the manager's own socket there is nobody else to address.
  const char* destination = request->by_socket ? nullptr : "org.freedesktop.systemd1";
  g_dbus_connection_call(connection, destination, "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "StartTransientUnit", arguments,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                         nullptr, OnStarted, request.release());
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus) {
    request->done("");
    return;
  }
  Start(bus.get(), std::move(request));
}

void ByBus(std::unique_ptr<Request> request) {
  request->by_socket = false;
  if (!SessionBusKnown()) {
    request->done("");
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnBus, request.release());
}

void OnSocket(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GObjectPtr<GDBusConnection> manager(g_dbus_connection_new_for_address_finish(result, nullptr));
  if (!manager) {
    ByBus(std::move(request));
    return;
  }
  Start(manager.get(), std::move(request));
}

// The user's manager listens on a socket of its own, as systemctl --user reaches it: a desktop
// whose session bus was started apart from systemd (dbus-launch) has no manager on that bus.
void BySocket(std::unique_ptr<Request> request) {
  char* path = g_build_filename(g_get_user_runtime_dir(), "systemd", "private", nullptr);
  GStatBuf info;
  const bool there = g_stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
  char* escaped = g_dbus_address_escape_value(path);
  const std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  g_free(path);
  if (!there) {
    ByBus(std::move(request));
    return;
  }
  request->by_socket = true;
  g_dbus_connection_new_for_address(address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                    nullptr, nullptr, OnSocket, request.release());
}

}  // namespace

void PlaceInMemoryScope(pid_t pid, std::uint64_t limit_bytes,
                        std::function<void(const std::string& group_folder)> done) {
  auto request = std::make_unique<Request>();
  request->pid = pid;
  request->limit = limit_bytes;
  request->unit = "xingmu-huibo-web-" + std::to_string(pid) + ".scope";
  request->done = std::move(done);
  BySocket(std::move(request));
}

}  // namespace xm
