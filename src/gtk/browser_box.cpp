#include "browser_box.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "encoding.h"
#include "error_page.h"
#include "gobject_ptr.h"
#include "load_failure.h"
#include "page_questions.h"
#include "page_videos.h"
#include "relay_scheme.h"
#include "website_data.h"

#ifndef XINGMU_WEB_MEMORY_LIMIT_MIB
#define XINGMU_WEB_MEMORY_LIMIT_MIB 0
#endif

namespace xm {
namespace {

// Text sizes from smallest to largest; the default is the middle one.
constexpr std::array<double, 5> kTextZoom = {0.75, 0.875, 1.0, 1.25, 1.5};

// Windows that pages opened for themselves. They are not program windows: nothing waits for
// them, and they go when the program ends.
std::vector<GtkWidget*>& EngineWindows() {
  static std::vector<GtkWidget*> windows;
  return windows;
}

// How much memory a web process may take: a quarter of the machine's memory, at most 4 GiB (a
// build may set its own figure, as the tests' build does to keep their probes small).
guint WebProcessMemoryLimitMiB() {
  if (XINGMU_WEB_MEMORY_LIMIT_MIB > 0) return XINGMU_WEB_MEMORY_LIMIT_MIB;
  constexpr std::uint64_t kMaxMiB = 4096;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kMaxMiB;
  const std::uint64_t quarter =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4 / (1 << 20);
  return static_cast<guint>(std::clamp<std::uint64_t>(quarter, 64, kMaxMiB));
}

// A page past the limit is stopped before it gets there: the engine measures every half second
// (its figure may be up to a second older) and stops the process at 80 % of the limit, which
// leaves room for what a fast-growing page takes meanwhile (at 4 GiB, a page growing by half a
// gigabyte a second).
constexpr double kStopAtFractionOfLimit = 0.8;
constexpr double kMemoryPollSeconds = 0.5;

WebKitWebContext* Context() {
  static WebKitWebContext* context = [] {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, WebProcessMemoryLimitMiB());
    webkit_memory_pressure_settings_set_kill_threshold(memory, kStopAtFractionOfLimit);
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    WebKitWebContext* c = NewWebContext(memory);
    webkit_memory_pressure_settings_free(memory);
    // Must happen before the first view exists.
    webkit_web_context_set_sandbox_enabled(c, TRUE);
    // Pages come from the disk cache where it still holds them.
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    RegisterRelayScheme(c);
    return c;
  }();
  return context;
}

GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer);

// A page may open a window of its own only in answer to a user's action, one window per action,
// as browsers allow it. The engine lets a script open windows only while it handles a user's
// click or key; the view also remembers whether the user clicked or typed into it since the
// last window it opened, so that one click cannot open a second window.
constexpr const char* kUserActed = "xingmu-user-acted";

gboolean OnUserAction(GtkWidget* view, GdkEvent*, gpointer) {
  g_object_set_data(G_OBJECT(view), kUserActed, GINT_TO_POINTER(1));
  return FALSE;
}

bool TakeUserAction(WebKitWebView* view) {
  const bool acted = g_object_get_data(G_OBJECT(view), kUserActed) != nullptr;
  g_object_set_data(G_OBJECT(view), kUserActed, nullptr);
  return acted;
}

// People start this program to watch video: pages may start it with sound, without a click first.
WebKitWebsitePolicies* Policies() {
  static WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return policies;
}

// Settings shared by the box's view and by the views of pages' own windows.
void SetUpView(WebKitWebView* view, int font_size, bool silent) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_zoom_text_only(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_web_view_set_zoom_level(view, kTextZoom[static_cast<size_t>(std::clamp(font_size, 0, 4))]);
  if (silent) DeclinePageQuestions(view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnUserAction), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnUserAction), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), GINT_TO_POINTER(silent ? 1 : 0));
  ShowOwnErrorPages(view);
}

void OnEngineWindowGone(GtkWidget* window, gpointer) {
  auto& windows = EngineWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

void OnTitleChanged(WebKitWebView* view, GParamSpec*, GtkWindow* window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(window, title != nullptr ? title : "");
}

// A page asked for a window of its own: give it a plain window with a view related to the first.
GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer silent) {
  if (!webkit_navigation_action_is_user_gesture(action) || !TakeUserAction(view)) return nullptr;
  // Content of its own: a message its page sends (see load_failure.cpp) concerns it alone.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GtkWidget* popup =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "website-policies",
                              Policies(), "user-content-manager", content.get(), nullptr));
  SetUpView(WEBKIT_WEB_VIEW(popup), 2, GPOINTER_TO_INT(silent) != 0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window), "EngineWindow", "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), popup);
  EngineWindows().push_back(window);
  g_signal_connect(window, "destroy", G_CALLBACK(OnEngineWindowGone), nullptr);
  g_signal_connect(popup, "notify::title", G_CALLBACK(OnTitleChanged), window);
  g_signal_connect_swapped(popup, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window);
  g_signal_connect_swapped(popup, "close", G_CALLBACK(gtk_widget_destroy), window);
  return popup;
}

// What the box says when the page's web process ended, by the engine's reason.
struct TerminationText {
  const char* heading;
  const char* explanation;
};

TerminationText TerminationTextFor(int reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return {"网页占用的内存太多，已被停止",
              "这个网页用掉的内存超过了允许的上限，为了不拖垮电脑，程序停止了它。"};
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return {"网页没有响应，已被停止", "这个网页长时间没有响应，程序停止了它。"};
    default:
      return {"网页意外停止了",
              "显示这个网页的进程意外结束了（可能是出错崩溃，也可能被系统或其他程序结束）。"};
  }
}

// How long an Esc sent to the page waits for the engine's answer: longer than the engine takes to
// call its web process unresponsive (3 s).
constexpr guint kEscapeWaitMs = 5000;

}  // namespace

BrowserBox::BrowserBox(const UnitState& settings)
    : view_(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                    "website-policies", Policies(), nullptr))),
      last_url_(settings.url) {
  g_object_ref_sink(view_);
  SetUpView(WEBKIT_WEB_VIEW(view_), settings.font_size, settings.silent);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
  WatchPageVideos(WEBKIT_WEB_VIEW(view_));
  if (!settings.url.empty()) {
    // Starting the web process takes a tenth of a second; the first window should not wait for it.
    // The page starts loading as soon as the program is idle, while the windows are being mapped.
    initial_load_ = g_idle_add(G_SOURCE_FUNC(OnInitialLoad), this);
  }
}

BrowserBox::~BrowserBox() {
  for (guint source : {initial_load_, escape_wait_, escape_due_}) {
    if (source != 0) g_source_remove(source);
  }
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void BrowserBox::OnWebProcessTerminated(GtkWidget*, int reason, BrowserBox* self) {
  if (self->ending_for_navigation_) return;  // the box loads the asked-for page itself
  self->pending_.reset();
  self->web_process_gone_ = true;
  self->ShowTerminationPage(reason);
}

// Instead of the last frame frozen on the screen, our own page says what happened, under the
// page's address: its "重试", like the refresh button, loads the page in a new web process.
void BrowserBox::ShowTerminationPage(int reason) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  std::string address = uri != nullptr ? std::string(uri) : Cp936ToUtf8(last_url_);
  if (address.empty()) address = "about:blank";
  const TerminationText text = TerminationTextFor(reason);
  webkit_web_view_load_alternate_html(
      WEBKIT_WEB_VIEW(view_), ErrorPageHtml(text.heading, text.explanation, address).c_str(),
      address.c_str(), nullptr);
}

void BrowserBox::EndUnresponsiveWebProcess() {
  ending_for_navigation_ = true;
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
  ending_for_navigation_ = false;
}

void BrowserBox::OnResponsiveChanged(GtkWidget* view, GParamSpec*, BrowserBox* self) {
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) return;
  if (self->escape_wait_ != 0) self->EscapeUnanswered();
  if (self->pending_) {
    // The page hangs and the user waits for another one: end the hung process and load it anew.
    const std::string uri = *self->pending_;
    self->EndUnresponsiveWebProcess();
    self->Load(uri);
  }
}

void BrowserBox::OnLoadChanged(GtkWidget*, int event, BrowserBox* self) {
  // Once the new page is committed, the web process has taken the navigation up.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->pending_.reset();
}

gboolean BrowserBox::OnKeyPress(GtkWidget* view, GdkEventKey* event, BrowserBox* self) {
  // Esc goes to the page first, and comes back to the window only if the page leaves it. A hung
  // page never answers: wait for the engine's verdict on its web process, then let the window
  // have the key.
  if (event->keyval != GDK_KEY_Escape || !self->on_unanswered_escape_) return FALSE;
  if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
    self->EscapeUnanswered();
    return FALSE;
  }
  if (self->escape_wait_ != 0) g_source_remove(self->escape_wait_);
  self->escape_wait_ = g_timeout_add(kEscapeWaitMs, G_SOURCE_FUNC(OnEscapeWaitOver), self);
  return FALSE;
}

gboolean BrowserBox::OnEscapeWaitOver(BrowserBox* self) {
  self->escape_wait_ = 0;  // the page answered in time (or took the key for itself)
  return G_SOURCE_REMOVE;
}

void BrowserBox::EscapeUnanswered() {
  if (escape_wait_ != 0) {
    g_source_remove(escape_wait_);
    escape_wait_ = 0;
  }
  if (escape_due_ == 0) escape_due_ = g_idle_add(G_SOURCE_FUNC(OnEscapeDue), this);
}

gboolean BrowserBox::OnEscapeDue(BrowserBox* self) {
  self->escape_due_ = 0;
  // The handler may destroy the window and with it this box: nothing of `self` after the call.
  std::function<void()> handler = self->on_unanswered_escape_;
  if (handler) handler();
  return G_SOURCE_REMOVE;
}

// Both let the engine go on (FALSE): it makes the window fullscreen and normal again itself.
gboolean BrowserBox::OnEnterFullscreen(GtkWidget*, BrowserBox* self) {
  if (self->fullscreen_changed_) self->fullscreen_changed_(true);
  return FALSE;
}

gboolean BrowserBox::OnLeaveFullscreen(GtkWidget*, BrowserBox* self) {
  if (self->fullscreen_changed_) self->fullscreen_changed_(false);
  return FALSE;
}

void BrowserBox::LeaveFullscreen() {
  // In a world of our own, so that nothing the page defined stands in the way.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_),
                                      "if (document.fullscreenElement) document.exitFullscreen();",
                                      -1, "xingmu", nullptr, nullptr, nullptr, nullptr);
}

gboolean BrowserBox::OnInitialLoad(BrowserBox* self) {
  self->initial_load_ = 0;
  self->Navigate(self->last_url_);
  return G_SOURCE_REMOVE;
}

void BrowserBox::Navigate(std::string_view cp936) {
  if (initial_load_ != 0) {
    g_source_remove(initial_load_);  // a newer address replaces the initial one
    initial_load_ = 0;
  }
  // `cp936` may be a view of last_url_ itself: use it only through the copy.
  last_url_ = std::string(cp936);
  Load(Cp936ToUtf8(last_url_));
}

void BrowserBox::Load(const std::string& uri) {
  pending_ = uri;
  web_process_gone_ = false;
  if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view_))) {
    EndUnresponsiveWebProcess();
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
}

std::string BrowserBox::Url() const {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  return uri != nullptr ? Utf8ToCp936(uri) : last_url_;
}

void BrowserBox::Command(BrowserCommandId command) {
  if (command != BrowserCommandId::Refresh) return;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  if (uri == nullptr) return;
  if (web_process_gone_ || !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view_))) {
    // A hung page cannot reload itself, and after the web process ended the box shows our own
    // page: load the address afresh, in a new web process.
    Load(uri);
    return;
  }
  pending_ = uri;
  webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
}

std::vector<PageVideo> BrowserBox::PlayedVideos() const {
  return xm::PlayedVideos(WEBKIT_WEB_VIEW(view_));
}

void BrowserBox::PlayPageVideo(const PageVideo& video) {
  const std::string relay = RelayAddressFor(WEBKIT_WEB_VIEW(view_), video);
  if (!relay.empty()) Navigate(Utf8ToCp936(relay));
}

void BrowserBox::CloseEngineWindows() {
  std::vector<GtkWidget*> windows = EngineWindows();
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

}  // namespace xm
