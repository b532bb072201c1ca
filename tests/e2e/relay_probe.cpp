// Loads one address in the program's own browser box (its web context, website data, policies,
// error pages and relay scheme), waits, then prints
// what the page shows as one JSON object on stdout:
//   {"href", "title", "text", "hls", "retry", "video": null | {"currentTime", "paused", "error",
//   "readyState", "muted", "controls"}}
// ("retry": whether the page's own scripts can see the message handler of our error page's
// "重试").
// Usage: relay_probe ADDRESS SECONDS [UNTIL]
// Waits SECONDS; with UNTIL, a script expression that the page is asked every 50 ms, only until it
// is true (SECONDS is then the limit), so that a test waits for the page's own signal.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "browser_box.h"
#include "gobject_ptr.h"

namespace {

constexpr const char* kReport = R"js(
(function () {
  var video = document.querySelector('video');
  return JSON.stringify({
    href: location.href,
    title: document.title,
    text: document.body ? document.body.innerText : '',
    hls: document.createElement('video').canPlayType('application/vnd.apple.mpegurl'),
    retry: !!(window.webkit && window.webkit.messageHandlers &&
              window.webkit.messageHandlers.xingmuRetry),
    video: video ? {
      currentTime: video.currentTime,
      paused: video.paused,
      error: video.error ? video.error.code : null,
      readyState: video.readyState,
      muted: video.muted,
      controls: video.controls
    } : null
  });
})())js";

constexpr guint kUntilIntervalMs = 50;

struct Probe {
  WebKitWebView* view = nullptr;
  const char* until = nullptr;
  gint64 deadline = 0;  // monotonic, in microseconds
  int status = 1;
};

gboolean Report(gpointer data);
gboolean AskUntil(gpointer data);

void Reported(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  xm::GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
  if (!value) {
    std::fprintf(stderr, "relay_probe: script failed: %s\n", error->message);
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value.get());
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    probe->status = 0;
  }
  gtk_main_quit();
}

gboolean Report(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  webkit_web_view_evaluate_javascript(probe->view, kReport, -1, nullptr, nullptr, nullptr, Reported,
                                      probe);
  return G_SOURCE_REMOVE;
}

// The page's answer to UNTIL: report once it is true or the time is up, else ask again soon. A
// page that is still loading (or throws) counts as not yet.
void Answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  xm::GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
  if ((value && jsc_value_to_boolean(value.get())) || g_get_monotonic_time() >= probe->deadline) {
    Report(probe);
    return;
  }
  g_timeout_add(kUntilIntervalMs, AskUntil, probe);
}

gboolean AskUntil(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  webkit_web_view_evaluate_javascript(probe->view, probe->until, -1, nullptr, nullptr, nullptr,
                                      Answered, probe);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: relay_probe ADDRESS SECONDS [UNTIL]\n");
    return 2;
  }
  const double seconds = std::strtod(argv[2], nullptr);
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);

  xm::UnitState settings;
  settings.silent = true;
  xm::BrowserBox box(settings);

  Probe probe;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  probe.view = WEBKIT_WEB_VIEW(box.widget());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe.view));
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(probe.view, argv[1]);
  if (argc == 4) {
    probe.until = argv[3];
    probe.deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    g_timeout_add(kUntilIntervalMs, AskUntil, &probe);
  } else {
    g_timeout_add(static_cast<guint>(seconds * 1000), Report, &probe);
  }
  gtk_main();
  gtk_widget_destroy(window);
  return probe.status;
}
