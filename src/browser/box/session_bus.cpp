/*
 * Looks for signs of a session bus, first in the environment, then on disk, without connecting.
 */
#include "box/session_bus.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

namespace xm {

bool SessionBusKnown() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  char* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  GStatBuf info;
  // A stale socket file still counts, since nothing connects to it; a plain file does not.
  const bool known = g_stat(socket, &info) == 0 && S_ISSOCK(info.st_mode);
  g_free(socket);
  return known;
}

}  // namespace xm
