#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace xm {

// Opens the folder that holds `path` (a saved file) in the desktop's file manager, with the file
// selected where the file manager can do that (org.freedesktop.FileManager1 on the session bus),
// else with the folder's default application. `failed` runs, later, only when neither could
// show it.
void ShowInFolder(GtkWindow* parent, const std::string& path, std::function<void()> failed);

}  // namespace xm
