#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "gobject_ptr.h"

namespace xm {

// Watches that the web process of a view answers while the view shows the relay player page. The
// engine calls a web process unresponsive only when input waits on it, and a viewer who only
// watches gives none: a player whose media engine locks up as a stream starts would show a black
// picture for ever. While started, the watch asks the page for nothing every second, in a world
// of the program's own; once an answer has been awaited for `kHangLimitUs` (not counting a search
// for a page's video, whose page shares the process and has a limit of its own), it stops and
// `hung` runs (from the main loop).
class PlayerWatch {
 public:
  // Longer than any pause a page that is only busy makes: a web process that has not run a
  // trivial script for that long leaves its viewer looking at a frozen page.
  static constexpr gint64 kHangLimitUs = 10 * G_USEC_PER_SEC;
  static constexpr gint64 kLateTickUs = 3 * G_USEC_PER_SEC;

  PlayerWatch(WebKitWebView* view, std::function<void()> hung);
  ~PlayerWatch();
  PlayerWatch(const PlayerWatch&) = delete;
  PlayerWatch& operator=(const PlayerWatch&) = delete;

  // Watches the page shown now (again from the start when it already did).
  void Start();
  void Stop();

 private:
  static gboolean OnTick(gpointer data);
  static void OnAnswer(GObject* view, GAsyncResult* result, gpointer data);

  WebKitWebView* view_;
  std::function<void()> hung_;
  guint tick_ = 0;
  GObjectPtr<GCancellable> asking_;  // the question under way
  gint64 asked_at_ = 0;              // monotonic, microseconds
  gint64 ticked_at_ = 0;
};

}  // namespace xm
