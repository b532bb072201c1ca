// Loads one address in the program's own browser box (its web context, website data, policies,
// error pages and relay scheme), waits, then prints
// what the page shows as one JSON object on stdout, a line for each of the SECONDS given (a list
// such as 2,5.5,9), the last of which ends it:
//   {"href", "title", "text", "hls", "retry", "fullscreen", "note", "video": null |
//   {"currentTime", "paused", "error", "readyState", "muted", "volume", "rate", "duration",
//   "controls", "src", "width"}, "played": [...], "view_muted"}
// ("controls": whether the player's control bar is shown, not faded away while the video plays
// and the mouse rests; "note": the note on the picture.)
// ("retry": whether the page's own scripts can see the message handler of our error page's
// "重试").
// Usage: relay_probe ADDRESS SECONDS [UNTIL | PLAY_AFTER MATCH]
// With UNTIL, a script expression that the page is asked every 50 ms, it reports once, as soon as
// that is true (SECONDS is then the limit), so that a test waits for the page's own signal.
// With PLAY_AFTER, it asks the box after that many seconds for the videos the page has played
// ("played": their addresses) and plays the first whose address contains MATCH without its page
// (asking again until the page has played one, up to 30 s more),
// as the page menu's "播放本页视频" does; SECONDS count from then. With XINGMU_PROBE_SHOT set, it
// saves its window as a PNG there when it reports. XINGMU_PROBE_SCRIPT, if set, is a script run
// in every page before the page's own, to stand in for what the engine does at times.
// XINGMU_PROBE_KEYS, with UNTIL, is a list of key names (as gdk_keyval_from_name knows them, such
// as space,Right,bracketright): once UNTIL is true it reports, then presses each key in turn
// in the view as a user would, and reports again as soon as the page shows a change (or after
// a few seconds); the window before the keys goes to XINGMU_PROBE_SHOT.first.png. With
// XINGMU_PROBE_KEY_NOTES set, each key is done once the player has shown its note on the picture
// (the note before is hidden first; "note" is then the key's, even once it faded) and the picture
// is there again ("settled": not seeking, a frame at hand; a few seconds at most), not at the first
// change: a video fills up by itself after a seek, at times is given its data anew, and the note
// of the key before fades by itself.
// XINGMU_PROBE_PAGE_CLICKS, with UNTIL, is a list of the player's controls to click after the
// keys, separated by ";", each SELECTOR[@ALONG][!ENTRY]: it moves the pointer over the picture,
// waits for the control bar to show, clicks the element that the CSS selector names (in its
// middle, or ALONG of its width from its left, such as 0.25; a slider's thumb puts its value a
// little off that but in the middle), then, with ENTRY, the entry of that label in the menu the
// click opens, all through the X server as a user would; it reports as soon as the video's state
// (paused, muted, volume, speed, fullscreen, a seek) changes, or after a few seconds. Then it
// leaves the pointer over the picture, as a viewer does.
// XINGMU_PROBE_CLICK, with UNTIL, is a label: once the keys are pressed and the controls
// clicked, it waits for a button of the box (not of the page) with that label, clicks it with
// xdotool as a user would, and reports (at once if none came within 30 s). XINGMU_PROBE_THEN, with
// UNTIL, is a number of seconds: after all that, it reports once more that much later.
// XINGMU_PROBE_AWAY, with UNTIL, is another address: once UNTIL is true it reports, opens that
// address in the view, and once it has loaded goes back with Alt+Left (or, with
// XINGMU_PROBE_BACK_BUTTON set, the mouse's back button over the view) as a user would; it then
// reports as soon as UNTIL is true again (or at the limit), and once more kAfterBackReportMs later;
// these two reports tell how long after the key they came ("since_back", seconds). With
// XINGMU_PROBE_NO_PAGE_CACHE set, the engine keeps no page for going back: it loads it again.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "box/browser_box.h"
#include "gobject_ptr.h"
#include "text/json_string.h"

namespace {

constexpr const char* kReport = R"js(
(function () {
  var video = document.querySelector('video');
  var bar = document.getElementById('bar');
  var note = document.getElementById('osd');
  return JSON.stringify({
    fullscreen: !!document.fullscreenElement,
    note: window.xmProbeNote !== undefined ? window.xmProbeNote :
        (note && !note.hidden ? note.textContent : ''),
    settled: !video || video.readyState >= video.HAVE_CURRENT_DATA && !video.seeking,
    href: location.href,
    title: document.title,
    text: document.body ? document.body.innerText : '',
    focus: document.activeElement && document.activeElement !== document.body ?
        document.activeElement.textContent : '',
    hls: document.createElement('video').canPlayType('application/vnd.apple.mpegurl'),
    retry: !!(window.webkit && window.webkit.messageHandlers &&
              window.webkit.messageHandlers.xingmuRetry),
    video: video ? {
      currentTime: video.currentTime,
      paused: video.paused,
      error: video.error ? video.error.code : null,
      readyState: video.readyState,
      muted: video.muted,
      volume: video.volume,
      rate: video.playbackRate,
      duration: isFinite(video.duration) ? video.duration : String(video.duration),
      controls: !!bar && !bar.hidden && !document.body.classList.contains('idle'),
      src: video.currentSrc,
      width: video.videoWidth,
      seeking: video.seeking
    } : null
  });
})())js";

// What a click on the player may change: the video's state, and how often it was sought (counted
// from the first click on).
constexpr const char* kState = R"js(
(function () {
  var v = document.querySelector('video');
  return JSON.stringify(v ? [v.paused, v.muted, v.volume, v.playbackRate,
                             !!document.fullscreenElement, v.probeSeeks] : null);
})())js";

// Where the element that SELECTOR names is in the view, "LEFT TOP WIDTH HEIGHT", and the state
// before the click on the line after, once the player's control bar is shown; else "".
constexpr const char* kControlWhenBarShown = R"js(function (selector) {
  var bar = document.getElementById('bar');
  var element = document.querySelector(selector);
  var video = document.querySelector('video');
  if (video && video.probeSeeks === undefined) {
    video.probeSeeks = 0;
    video.addEventListener('seeking', function () { video.probeSeeks++; });
  }
  if (!bar || bar.hidden || document.body.classList.contains('idle') || !element) return '';
  var r = element.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return '';
  return [r.left, r.top, r.width, r.height].join(' ') + '\n' + STATE;
})js";

// How long a person holds a mouse button down in a click on the player's controls: the page goes
// on meanwhile.
constexpr const char* kHeldSeconds = "0.3";
constexpr guint kUntilIntervalMs = 50;
constexpr gint64 kKeyChangeWaitUs = 10 * G_USEC_PER_SEC;
// How long after its note a key waits for the picture. The engine at times leaves a seek on a
// paused DASH video unfinished until it plays again.
constexpr gint64 kSettleWaitUs = 3 * G_USEC_PER_SEC;
constexpr gint64 kButtonWaitUs = 30 * G_USEC_PER_SEC;
constexpr guint kAfterBackReportMs = 2000;
// How much longer than PLAY_AFTER the page may take to play what MATCH names.
constexpr double kPlayWaitSeconds = 30;

// A click on one of the player's controls.
struct PageClick {
  std::string selector;  // CSS
  double along = 0.5;    // where in its width
  std::string entry;     // the label of an entry of the menu the click opens, to click then
};

struct Probe {
  xm::BrowserBox* box = nullptr;
  GtkWidget* window = nullptr;
  std::vector<double> seconds;  // when to report, from the start (or from PLAY_AFTER)
  size_t reports = 0;
  std::string match;
  std::string played = "[]";  // JSON
  const char* until = nullptr;
  gint64 deadline = 0;  // monotonic, in microseconds
  int status = 1;
  std::vector<guint> keys;  // still to press
  std::string last;         // the last report, while keys are pressed
  bool pressing = false;
  bool key_notes = false;              // a key is done when the player's note shows
  gint64 noted_at = 0;                 // when it showed (monotonic, microseconds)
  std::vector<PageClick> page_clicks;  // still to do
  std::string state;                   // the video's state before the click on the page
  bool clicked_page = false;           // the pointer is still over what it clicked
  bool back_button = false;            // back by the mouse's button, not by Alt+Left
  std::string click;                   // the label of a box's button to click, still to do
  gint64 click_deadline = 0;           // monotonic, in microseconds
  double then = 0;                     // seconds: a last report so much later, still to do
  const char* away = nullptr;          // still to go to, and back from
  bool back = false;                   // came back: one more report to come
  gint64 back_at = 0;                  // when it went back (monotonic, microseconds)
  gint64 limit_us = 0;                 // how long UNTIL may take
};

// The box's web view: the page part of the box (which also holds the bar over it).
GtkWidget* ViewOf(const xm::BrowserBox& box) {
  return gtk_bin_get_child(GTK_BIN(box.widget()));
}

gboolean AskUntil(gpointer data);
gboolean Report(gpointer data);

constexpr const char* kHideNote = R"js(
(function () {
  var note = document.getElementById('osd');
  if (!note) return;
  note.hidden = true;
  window.xmProbeNote = '';
  if (window.xmProbeWatch) return;
  window.xmProbeWatch = new MutationObserver(function () {
    if (!note.hidden) window.xmProbeNote = note.textContent;
  });
  window.xmProbeWatch.observe(note, {attributes: true, childList: true, characterData: true,
                                     subtree: true});
})())js";

void AwayLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

// A key pressed and released in the view, through the window as the X server's would come.
void Press(GtkWidget* view, guint keyval, guint state = 0) {
  GdkDisplay* display = gtk_widget_get_display(view);
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries,
                                        &count) &&
      count > 0) {
    keycode = static_cast<guint16>(entries[0].keycode);
  }
  g_free(entries);
  gtk_widget_grab_focus(view);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(view))));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// What a script run in the view gave, as text ("" when it failed).
std::string ScriptAnswer(GObject* view, GAsyncResult* result) {
  xm::GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (!value) return "";
  char* text = jsc_value_to_string(value.get());
  std::string answer(text);
  g_free(text);
  return answer;
}

// Presses the next key, then waits for it to show.
void PressNext(GObject* view, GAsyncResult* result, gpointer data) {
  if (result != nullptr) ScriptAnswer(view, result);
  auto* probe = static_cast<Probe*>(data);
  const guint key = probe->keys.front();
  probe->keys.erase(probe->keys.begin());
  Press(ViewOf(*probe->box), key);
  probe->deadline = g_get_monotonic_time() + kKeyChangeWaitUs;
  probe->noted_at = 0;
  g_timeout_add(kUntilIntervalMs, Report, probe);
}

// A button shown in `widget` (or inside it) whose label is `label`.
GtkWidget* FindButton(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_is_drawable(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text != nullptr && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = FindButton(GTK_WIDGET(child->data), label);
  }
  g_list_free(children);
  return found;
}

// Runs xdotool with these arguments, and waits for it.
void Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, nullptr, &error)) {
    std::fprintf(stderr, "relay_probe: xdotool: %s\n", error->message);
    g_error_free(error);
  }
}

// The point (x, y) of `widget` on the screen.
std::pair<int, int> OnScreen(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int in_top_x = 0;
  int in_top_y = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &in_top_x, &in_top_y);
  int left = 0;
  int top_edge = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_edge);
  return {left + in_top_x, top_edge + in_top_y};
}

// A click of that mouse button at (x, y) of `widget`, through the X server (XTest, by xdotool),
// as a user would; with `held`, the button is held down as long as a person's finger holds it.
void ClickAt(GtkWidget* widget, int x, int y, const char* button = "1", bool held = false) {
  const auto [at_x, at_y] = OnScreen(widget, x, y);
  if (held) {
    Xdotool({"mousemove", "--sync", std::to_string(at_x), std::to_string(at_y), "mousedown", button,
             "sleep", kHeldSeconds, "mouseup", button});
  } else {
    Xdotool({"mousemove", "--sync", std::to_string(at_x), std::to_string(at_y), "click", button});
  }
}

// Clicks the widget in its middle.
void ClickButton(GtkWidget* button) {
  ClickAt(button, gtk_widget_get_allocated_width(button) / 2,
          gtk_widget_get_allocated_height(button) / 2);
}

// The pointer moved over the middle of the view, as a user does to have the player's bar show:
// to two points, so that it moves even where it was already at one of them.
void MoveOver(GtkWidget* view) {
  const auto [x, y] = OnScreen(view, gtk_widget_get_allocated_width(view) / 2,
                               gtk_widget_get_allocated_height(view) / 2);
  Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousemove", "--sync",
           std::to_string(x + 9), std::to_string(y + 9)});
}

gboolean LookForButton(gpointer data);
void StartPageClick(Probe* probe);

void SaveShot(GtkWidget* window, const char* suffix = "") {
  const char* shot = std::getenv("XINGMU_PROBE_SHOT");
  if (shot == nullptr || *shot == '\0') return;
  const std::string path = std::string(shot) + suffix;
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (picture != nullptr) {
    gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
  }
}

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
    std::string report(text);
    g_free(text);
    bool unchanged = report == probe->last;
    if (probe->key_notes) {
      const gint64 now = g_get_monotonic_time();
      const bool noted = report.find(R"("note":"")") == std::string::npos;
      if (noted && probe->noted_at == 0) probe->noted_at = now;
      unchanged = !noted || (report.find(R"("settled":false)") != std::string::npos &&
                             now - probe->noted_at < kSettleWaitUs);
    }
    if (probe->pressing && unchanged && g_get_monotonic_time() < probe->deadline) {
      g_timeout_add(kUntilIntervalMs, Report, probe);  // the key has not shown yet
      return;
    }
    probe->last = report;
    // The page's report, with the videos the box listed, and whether the view's sound is off.
    const bool muted = webkit_web_view_get_is_muted(WEBKIT_WEB_VIEW(ViewOf(*probe->box)));
    report.insert(report.size() - 1,
                  ",\"played\":" + probe->played + ",\"view_muted\":" + (muted ? "true" : "false"));
    if (probe->back_at != 0) {
      char since[G_ASCII_DTOSTR_BUF_SIZE];
      g_ascii_dtostr(since, sizeof since,
                     static_cast<double>(g_get_monotonic_time() - probe->back_at) / 1e6);
      report.insert(report.size() - 1, std::string(",\"since_back\":") + since);
    }
    std::printf("%s\n", report.c_str());
    std::fflush(stdout);
    probe->status = 0;
  }
  if (probe->away != nullptr) {
    GtkWidget* view = ViewOf(*probe->box);
    g_signal_connect(view, "load-changed", G_CALLBACK(AwayLoaded), probe);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), probe->away);
    probe->away = nullptr;
    return;
  }
  if (probe->back) {
    probe->back = false;
    g_timeout_add(kAfterBackReportMs, Report, probe);
    return;
  }
  if (!probe->keys.empty()) {
    if (!probe->pressing) SaveShot(probe->window, ".first.png");  // before the keys
    probe->pressing = true;
    if (probe->key_notes) {
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ViewOf(*probe->box)), kHideNote, -1,
                                          nullptr, nullptr, nullptr, PressNext, probe);
    } else {
      PressNext(nullptr, nullptr, probe);
    }
    return;
  }
  probe->pressing = false;
  if (!probe->page_clicks.empty()) {
    StartPageClick(probe);
    probe->clicked_page = true;
    return;
  }
  if (probe->clicked_page) {
    MoveOver(ViewOf(*probe->box));
    probe->clicked_page = false;
  }
  if (!probe->click.empty()) {
    probe->click_deadline = g_get_monotonic_time() + kButtonWaitUs;
    g_timeout_add(kUntilIntervalMs, LookForButton, probe);
    return;
  }
  if (probe->then > 0) {
    g_timeout_add(static_cast<guint>(probe->then * 1000), Report, probe);
    probe->then = 0;
    return;
  }
  if (++probe->reports == probe->seconds.size()) {
    SaveShot(probe->window);
    gtk_main_quit();
  }
}

gboolean LookForButton(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GtkWidget* button = FindButton(probe->box->widget(), probe->click);
  // Shown, and laid out in the window.
  int x = -1;
  int y = -1;
  if (button != nullptr) {
    gtk_widget_translate_coordinates(button, probe->window, 0, 0, &x, &y);
    if (x < 0 || y < 0 || gtk_widget_get_allocated_width(button) <= 1) button = nullptr;
  }
  if (button == nullptr && g_get_monotonic_time() < probe->click_deadline) {
    return G_SOURCE_CONTINUE;
  }
  probe->click.clear();
  if (button == nullptr) {
    Report(probe);
    return G_SOURCE_REMOVE;
  }
  SaveShot(probe->window, ".button.png");
  ClickButton(button);
  Report(probe);
  return G_SOURCE_REMOVE;
}

// A click on the player's controls, in steps: the pointer over the picture, the bar shown, the
// click, the menu's entry, the state changed.
gboolean AskForControl(gpointer data);
gboolean AskChanged(gpointer data);

void StartPageClick(Probe* probe) {
  MoveOver(ViewOf(*probe->box));
  probe->deadline = g_get_monotonic_time() + kKeyChangeWaitUs;
  g_timeout_add(kUntilIntervalMs, AskForControl, probe);
}

// Gives up on this click: the report says what the page shows all the same.
void PageClickFailed(Probe* probe, const char* why) {
  std::fprintf(stderr, "relay_probe: %s: %s\n", probe->page_clicks.front().selector.c_str(), why);
  probe->page_clicks.erase(probe->page_clicks.begin());
  Report(probe);
}

// A row of a list shown in `widget` (or inside it), such as the engine's menu of a <select>,
// whose text is `label`: the list, and the row's middle in it (x, y).
GtkWidget* FindListEntry(GtkWidget* widget, const std::string& label, int* x, int* y) {
  if (GTK_IS_TREE_VIEW(widget) && gtk_widget_is_drawable(widget)) {
    GtkTreeView* list = GTK_TREE_VIEW(widget);
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    GtkTreeIter row;
    for (bool more = model != nullptr && gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      for (int column = 0; column < gtk_tree_model_get_n_columns(model); ++column) {
        if (gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING) continue;
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, column, &text, -1);
        const bool found = text != nullptr && label == text;
        g_free(text);
        if (!found) continue;
        GtkTreePath* path = gtk_tree_model_get_path(model, &row);
        GdkRectangle area;
        gtk_tree_view_get_cell_area(list, path, nullptr, &area);
        gtk_tree_path_free(path);
        gtk_tree_view_convert_bin_window_to_widget_coords(
            list, area.x + gtk_widget_get_allocated_width(widget) / 2, area.y + area.height / 2, x,
            y);
        return widget;
      }
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = FindListEntry(GTK_WIDGET(child->data), label, x, y);
  }
  g_list_free(children);
  return found;
}

gboolean LookForEntry(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GtkWidget* list = nullptr;
  int x = 0;
  int y = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr && list == nullptr; window = window->next) {
    if (gtk_widget_get_mapped(GTK_WIDGET(window->data))) {
      list = FindListEntry(GTK_WIDGET(window->data), probe->page_clicks.front().entry, &x, &y);
    }
  }
  g_list_free(windows);
  if (list == nullptr) {
    if (g_get_monotonic_time() < probe->deadline) return G_SOURCE_CONTINUE;
    PageClickFailed(probe, "no such entry in a menu");
    return G_SOURCE_REMOVE;
  }
  ClickAt(list, x, y);
  probe->page_clicks.erase(probe->page_clicks.begin());
  probe->deadline = g_get_monotonic_time() + kKeyChangeWaitUs;
  g_timeout_add(kUntilIntervalMs, AskChanged, probe);
  return G_SOURCE_REMOVE;
}

void ControlAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const std::string answer = ScriptAnswer(source, result);
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  const size_t line = answer.find('\n');
  if (line == std::string::npos ||
      std::sscanf(answer.c_str(), "%lf %lf %lf %lf", &left, &top, &width, &height) != 4) {
    if (g_get_monotonic_time() >= probe->deadline) {
      PageClickFailed(probe, "the control bar did not show it");
    } else {
      g_timeout_add(kUntilIntervalMs, AskForControl, probe);
    }
    return;
  }
  probe->state = answer.substr(line + 1);
  const PageClick& click = probe->page_clicks.front();
  // The page's CSS pixels are the view's. Held, but for a list: its menu would take the release
  // as the choice of an entry.
  ClickAt(ViewOf(*probe->box), static_cast<int>(left + width * click.along),
          static_cast<int>(top + height / 2), "1", click.entry.empty());
  probe->deadline = g_get_monotonic_time() + kKeyChangeWaitUs;
  if (!click.entry.empty()) {
    g_timeout_add(kUntilIntervalMs, LookForEntry, probe);
    return;
  }
  probe->page_clicks.erase(probe->page_clicks.begin());
  g_timeout_add(kUntilIntervalMs, AskChanged, probe);
}

gboolean AskForControl(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  std::string script = kControlWhenBarShown;
  script.replace(script.find("STATE"), 5, kState);
  script = "(" + script + ")(" + xm::JsonString(probe->page_clicks.front().selector) + ")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ViewOf(*probe->box)), script.c_str(), -1,
                                      nullptr, nullptr, nullptr, ControlAnswered, probe);
  return G_SOURCE_REMOVE;
}

void StateAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (probe->state != ScriptAnswer(source, result) || g_get_monotonic_time() >= probe->deadline) {
    Report(probe);
  } else {
    g_timeout_add(kUntilIntervalMs, AskChanged, probe);
  }
}

gboolean AskChanged(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ViewOf(*probe->box)), kState, -1, nullptr,
                                      nullptr, nullptr, StateAnswered, probe);
  return G_SOURCE_REMOVE;
}

gboolean Report(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ViewOf(*probe->box)), kReport, -1, nullptr,
                                      nullptr, nullptr, Reported, probe);
  return G_SOURCE_REMOVE;
}

void ScheduleReports(Probe* probe) {
  for (double seconds : probe->seconds) {
    g_timeout_add(static_cast<guint>(seconds * 1000), Report, probe);
  }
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
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ViewOf(*probe->box)), probe->until, -1,
                                      nullptr, nullptr, nullptr, Answered, probe);
  return G_SOURCE_REMOVE;
}

// The other page is there: back, as a user goes, and UNTIL asked again.
void AwayLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(AwayLoaded), probe);
  if (probe->back_button) {
    ClickAt(GTK_WIDGET(view), gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2,
            gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2, "8");
  } else {
    Press(GTK_WIDGET(view), GDK_KEY_Left, GDK_MOD1_MASK);
  }
  probe->back = true;
  probe->back_at = g_get_monotonic_time();
  probe->deadline = g_get_monotonic_time() + probe->limit_us;
  g_timeout_add(kUntilIntervalMs, AskUntil, probe);
}

gboolean PlayPageVideo(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const std::vector<xm::PageVideo> videos = probe->box->PlayedVideos();
  probe->played = "[";
  const xm::PageVideo* chosen = nullptr;
  for (const xm::PageVideo& video : videos) {
    if (probe->played.size() > 1) probe->played += ",";
    probe->played += xm::JsonString(video.address);
    if (chosen == nullptr && video.address.find(probe->match) != std::string::npos) chosen = &video;
  }
  probe->played += "]";
  if (chosen == nullptr && g_get_monotonic_time() < probe->deadline) {
    // A busy machine: the page has not played it yet.
    g_timeout_add(kUntilIntervalMs * 5, PlayPageVideo, probe);
    return G_SOURCE_REMOVE;
  }
  if (chosen != nullptr) probe->box->PlayPageVideo(*chosen);
  ScheduleReports(probe);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: relay_probe ADDRESS SECONDS [UNTIL | PLAY_AFTER MATCH]\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);

  xm::UnitState settings;
  settings.silent = true;
  xm::BrowserBox box(settings);

  Probe probe;
  probe.box = &box;
  for (char* at = argv[2]; *at != '\0';) {
    char* end = nullptr;
    probe.seconds.push_back(std::strtod(at, &end));
    if (end == at) break;
    at = *end == ',' ? end + 1 : end;
  }
  probe.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(probe.window), 640, 480);
  gtk_container_add(GTK_CONTAINER(probe.window), box.widget());
  gtk_widget_show_all(probe.window);

  if (const char* source = std::getenv("XINGMU_PROBE_SCRIPT")) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(ViewOf(box))), script);
    webkit_user_script_unref(script);
  }
  if (std::getenv("XINGMU_PROBE_NO_PAGE_CACHE") != nullptr) {
    webkit_settings_set_enable_page_cache(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(ViewOf(box))), FALSE);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ViewOf(box)), argv[1]);
  probe.key_notes = std::getenv("XINGMU_PROBE_KEY_NOTES") != nullptr;
  if (const char* keys = std::getenv("XINGMU_PROBE_KEYS")) {
    gchar** names = g_strsplit(keys, ",", -1);
    for (gchar** name = names; *name != nullptr; ++name) {
      if (**name != '\0') probe.keys.push_back(gdk_keyval_from_name(*name));
    }
    g_strfreev(names);
  }
  if (const char* clicks = std::getenv("XINGMU_PROBE_PAGE_CLICKS")) {
    gchar** items = g_strsplit(clicks, ";", -1);
    for (gchar** item = items; *item != nullptr; ++item) {
      std::string text = *item;
      if (text.empty()) continue;
      PageClick click;
      if (const size_t bang = text.find('!'); bang != std::string::npos) {
        click.entry = text.substr(bang + 1);
        text.resize(bang);
      }
      if (const size_t at = text.find('@'); at != std::string::npos) {
        click.along = g_ascii_strtod(text.c_str() + at + 1, nullptr);
        text.resize(at);
      }
      click.selector = text;
      probe.page_clicks.push_back(click);
    }
    g_strfreev(items);
  }
  probe.back_button = std::getenv("XINGMU_PROBE_BACK_BUTTON") != nullptr;
  if (const char* click = std::getenv("XINGMU_PROBE_CLICK")) probe.click = click;
  if (const char* then = std::getenv("XINGMU_PROBE_THEN")) probe.then = std::strtod(then, nullptr);
  if (argc == 4) {
    probe.until = argv[3];
    probe.seconds.resize(1);  // one report
    probe.limit_us = static_cast<gint64>(probe.seconds[0] * G_USEC_PER_SEC);
    probe.deadline = g_get_monotonic_time() + probe.limit_us;
    probe.away = std::getenv("XINGMU_PROBE_AWAY");
    g_timeout_add(kUntilIntervalMs, AskUntil, &probe);
  } else if (argc == 5) {
    probe.match = argv[4];
    const double after = std::strtod(argv[3], nullptr);
    probe.deadline =
        g_get_monotonic_time() + static_cast<gint64>((after + kPlayWaitSeconds) * G_USEC_PER_SEC);
    g_timeout_add(static_cast<guint>(after * 1000), PlayPageVideo, &probe);
  } else {
    ScheduleReports(&probe);
  }
  gtk_main();
  gtk_widget_destroy(probe.window);
  return probe.status;
}
