#pragma once

#include <functional>
#include <memory>

#include "backend.h"
#include "browser_control.h"

namespace xm {

// What the backend calls in the layers above it.
struct GtkBackendHooks {
  // Runs when the system asks the program to end (SIGTERM, SIGHUP).
  std::function<void()> session_ending;
  // Makes the browser box of a window that has one.
  MakeBrowserControl make_browser;
  // Runs when the program shuts down, once the toolkit has closed its windows: releases what the
  // browser holds for the whole program.
  std::function<void()> shut_down;
};

// Opens the X11 display and prepares GTK; null when there is no display to open.
std::unique_ptr<Backend> OpenGtkBackend(GtkBackendHooks hooks);

}  // namespace xm
