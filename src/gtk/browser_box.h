#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "backend.h"

// The browser box: one WebKitGTK view inside a program window.
namespace xm {

class BrowserBox {
 public:
  // Makes the view with the box's settings and, when its address is not empty, starts loading it.
  explicit BrowserBox(const UnitState& settings);
  ~BrowserBox();
  BrowserBox(const BrowserBox&) = delete;
  BrowserBox& operator=(const BrowserBox&) = delete;

  GtkWidget* widget() const { return view_; }
  void Navigate(std::string_view cp936);
  std::string Url() const;
  void Command(BrowserCommandId command);

  // `changed` runs when a page asks for the whole screen (true) and when it gives it back (false).
  // On true, the engine then makes the window holding the box fullscreen, and the window shows
  // the box alone; on false, it makes the window normal again.
  void OnFullscreen(std::function<void(bool)> changed) { fullscreen_changed_ = std::move(changed); }
  // Asks the page that has the whole screen to give it back.
  void LeaveFullscreen();

  // Closes the windows that pages opened for themselves.
  static void CloseEngineWindows();

 private:
  static void OnWebProcessTerminated(GtkWidget* view, int reason, BrowserBox* self);
  static gboolean OnInitialLoad(BrowserBox* self);
  static gboolean OnEnterFullscreen(GtkWidget* view, BrowserBox* self);
  static gboolean OnLeaveFullscreen(GtkWidget* view, BrowserBox* self);

  GtkWidget* view_;
  std::string last_url_;  // code page 936
  bool web_process_gone_ = false;
  guint initial_load_ = 0;  // the pending first load of the stored address
  std::function<void(bool)> fullscreen_changed_;
};

}  // namespace xm
