#include "box/browser_box.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "box/box_notes.h"
#include "filters/content_filters.h"
#include "downloads/downloads.h"
#include "text/encoding.h"
#include "box/error_page.h"
#include "box/load_failure.h"
#include "memory/memory_watch.h"
#include "box/page_input.h"
#include "menu/page_menu.h"
#include "box/page_questions.h"
#include "page_video/page_video_label.h"
#include "page_video/page_videos.h"
#include "box/page_windows.h"
#include "zoom/page_zoom.h"
#include "relay/relay_scheme.h"
#include "sites.h"
#include "box/website_data.h"

namespace xm {
namespace {

// Text sizes from smallest to largest; the default is the middle one.
constexpr std::array<double, 5> kTextZoom = {0.75, 0.875, 1.0, 1.25, 1.5};

// How much memory a web process may take: a quarter of the machine's memory, at most 4 GiB (a
// build may set its own figure, as the tests' build does to keep their probes small).
guint WebProcessMemoryLimitMiB() {
  if (sites::kWebMemoryLimitMiB > 0) return sites::kWebMemoryLimitMiB;
  constexpr std::uint64_t kMaxMiB = 4096;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kMaxMiB;
  const std::uint64_t quarter =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4 / (1 << 20);
  return static_cast<guint>(std::clamp<std::uint64_t>(quarter, 64, kMaxMiB));
}

// The page menu's "播放本页视频": the videos the box's page has played, to play one without its
// page; a submenu when there are several.
void AddPageVideos(const PageMenuTarget& target, PageMenu& menu) {
  BrowserBox* box = BrowserBox::Of(target.view);
  if (box == nullptr || !(target.OnPage() || target.video)) return;
  const std::vector<PageVideo> videos = box->PlayedVideos();
  if (videos.empty()) return;
  menu.StartGroup();
  if (videos.size() == 1) {
    menu.Add("播放本页视频", [box, video = videos[0]] { box->PlayPageVideo(video); });
    return;
  }
  PageMenu list = menu.AddSubmenu("播放本页视频");
  for (size_t i = 0; i < videos.size(); ++i) {
    list.Add(PageVideoLabel(videos[i], static_cast<int>(i) + 1),
             [box, video = videos[i]] { box->PlayPageVideo(video); });
  }
}

WebKitWebContext* Context() {
  static WebKitWebContext* context = [] {
    // The engine's own limit would have each web process read its whole memory map twice a
    // second, idle or not (7 ms of CPU each time); the watch reads a few counters, as seldom as
    // the room left under the limit allows.
    WebKitWebContext* c = NewWebContext(nullptr);
    WatchWebProcessMemory(c, std::uint64_t{WebProcessMemoryLimitMiB()} << 20);
    // Must happen before the first view exists.
    webkit_web_context_set_sandbox_enabled(c, TRUE);
    // Pages come from the disk cache where it still holds them.
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    RegisterRelayScheme(c);
    TakeDownloadsInHand(c);
    AddPageMenuProvider(AddPageVideos);
    StartContentFilters();
    return c;
  }();
  return context;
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

// A player page is started anew this many times, each hang within this span of the start before
// (the engine's lock-up comes in one start of three or so); one that still hangs has a reason of
// its own: the box then says so, and the viewer may try again.
constexpr int kPlayerRestarts = 3;
constexpr gint64 kPlayerRestartSpanUs = 60 * G_USEC_PER_SEC;

// How long an Esc sent to the page waits for the engine's answer: longer than the engine takes to
// call its web process unresponsive (3 s).
constexpr guint kEscapeWaitMs = 5000;

constexpr const char* kBoxData = "xingmu-browser-box";

// Esc this soon after the page gave the screen back belongs to the fullscreen still: a viewer who
// pressed it twice to be sure wants the picture, not the window closed.
constexpr gint64 kAfterFullscreenUs = 1000 * 1000;

// Whether a key now goes to something of the page that takes typing (a search box, an editor) or
// into a frame the program cannot see into. Read in a world of our own, before the page has the
// key: a search box may clear itself and let go of the focus on Esc.
constexpr const char* kEscapeFocusScript = R"((function () {
  var e = document.activeElement;
  while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;
  while (e && (e.tagName === 'IFRAME' || e.tagName === 'FRAME')) {
    var inner = null;
    try { inner = e.contentDocument; } catch (x) {}
    if (!inner) return true;
    e = inner.activeElement;
  }
  if (document.designMode === 'on') return true;
  if (!e) return false;
  if (e.isContentEditable) return true;
  var tag = e.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  var plain = ['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'range', 'color',
               'file', 'hidden'];
  return plain.indexOf((e.type || '').toLowerCase()) < 0;
})())";

}  // namespace

// People start this program to watch video: pages may start it with sound, without a click first.
WebKitWebsitePolicies* Policies() {
  static WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return policies;
}

void SetUpView(WebKitWebView* view, int font_size, bool silent) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (silent) DeclinePageQuestions(view);
  ShowOwnErrorPages(view);
  FilterView(view);
  ZoomWithSite(view, kTextZoom[static_cast<size_t>(std::clamp(font_size, 0, 4))]);
  TakeBrowsingInput(view);
  ShowOwnPageMenu(view);
  OpenPageWindowsOurWay(view, silent);
}

BrowserBox* BrowserBox::Of(WebKitWebView* view) {
  return static_cast<BrowserBox*>(g_object_get_data(G_OBJECT(view), kBoxData));
}

void ReloadPage(WebKitWebView* view, bool bypass_cache) {
  if (BrowserBox* box = BrowserBox::Of(view)) {
    box->Reload(bypass_cache);
  } else if (bypass_cache) {
    webkit_web_view_reload_bypass_cache(view);
  } else {
    webkit_web_view_reload(view);
  }
}

BrowserBox::BrowserBox(const UnitState& settings)
    : view_(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                    "website-policies", Policies(), nullptr))),
      overlay_(gtk_overlay_new()),
      bar_(gtk_info_bar_new()),
      bar_label_(gtk_label_new("")),
      last_url_(settings.url),
      offer_bar_(gtk_info_bar_new()),
      player_watch_(WEBKIT_WEB_VIEW(view_), [this] { PlayerHung(); }) {
  // Held for the box's life: the window's end destroys the widgets in it, and their handlers
  // are taken off only after that.
  g_object_ref_sink(view_);
  g_object_ref_sink(overlay_);
  g_object_ref_sink(bar_);
  g_object_ref_sink(bar_label_);
  g_object_ref_sink(offer_bar_);
  gtk_container_add(GTK_CONTAINER(overlay_), view_);
  gtk_widget_show(view_);
  // The bar stays hidden until there is something to say, whoever shows the window's widgets.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(bar_label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(bar_label_), 0.0f);
  gtk_widget_show(bar_label_);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), bar_label_);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), bar_);
  g_signal_connect(bar_, "response", G_CALLBACK(OnBarResponse), this);
  // The offer sits at the bottom, clear of the notes and of the site's own bar at the top.
  gtk_widget_set_no_show_all(offer_bar_, TRUE);
  gtk_widget_set_valign(offer_bar_, GTK_ALIGN_END);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(offer_bar_), GTK_MESSAGE_QUESTION);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(offer_bar_), TRUE);
  GtkWidget* offer_label = gtk_label_new("这个视频可以在播放器里单独播放，不带网页里的广告。");
  gtk_label_set_line_wrap(GTK_LABEL(offer_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(offer_label), 0.0f);
  gtk_widget_show(offer_label);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(offer_bar_))),
                    offer_label);
  gtk_info_bar_add_button(GTK_INFO_BAR(offer_bar_), "用播放器播放", GTK_RESPONSE_ACCEPT);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), offer_bar_);
  g_signal_connect(offer_bar_, "response", G_CALLBACK(OnOfferResponse), this);
  g_signal_connect(overlay_, "map", G_CALLBACK(OnOverlayMapped), this);
  // The keyboard goes to the page: the box itself is never where focus stops.
  g_signal_connect(overlay_, "grab-focus", G_CALLBACK(OnOverlayGrabFocus), this);
  g_signal_connect(overlay_, "notify::can-focus", G_CALLBACK(OnOverlayCanFocus), this);
  WatchBoxNotes(this, [this](const std::string& text) { ShowNote(text); });
  g_object_set_data(G_OBJECT(view_), kBoxData, this);
  SetUpView(WEBKIT_WEB_VIEW(view_), settings.font_size, settings.silent);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
  // Through the view: the watch lasts as long as the view, which may outlive the box.
  WatchPageVideos(WEBKIT_WEB_VIEW(view_), [view = WEBKIT_WEB_VIEW(view_)] {
    if (BrowserBox* box = BrowserBox::Of(view)) box->LookForOffer();
  });
  if (!settings.url.empty()) {
    // Starting the web process takes a tenth of a second; the first window should not wait for it.
    // The page starts loading as soon as the program is idle, while the windows are being mapped.
    initial_load_ = g_idle_add(G_SOURCE_FUNC(OnInitialLoad), this);
  }
}

BrowserBox::~BrowserBox() {
  UnwatchBoxNotes(this);
  for (guint source : {initial_load_, escape_wait_, escape_due_, offer_due_}) {
    if (source != 0) g_source_remove(source);
  }
  if (escape_look_) g_cancellable_cancel(escape_look_.get());
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_signal_handlers_disconnect_by_data(offer_bar_, this);
  g_object_set_data(G_OBJECT(view_), kBoxData, nullptr);
  SetViewMenuItems(WEBKIT_WEB_VIEW(view_), nullptr);
  g_object_unref(view_);
  g_object_unref(overlay_);
  g_object_unref(bar_);
  g_object_unref(bar_label_);
  g_object_unref(offer_bar_);
}

void BrowserBox::ShowNote(const std::string& text) {
  if (!notes_.empty()) notes_ += "\n";
  notes_ += text;
  gtk_label_set_text(GTK_LABEL(bar_label_), notes_.c_str());
  gtk_widget_show(bar_);
  WriteNoteProperty();
}

// The window keeps what the bar says in its property _XINGMU_BOX_NOTE (empty once closed), for
// scripts and the tests to read.
void BrowserBox::WriteNoteProperty() {
  GtkWidget* top = gtk_widget_get_toplevel(overlay_);
  if (!GTK_IS_WINDOW(top) || gtk_widget_get_window(top) == nullptr) return;
  const std::string text = gtk_widget_get_visible(bar_) ? notes_ : std::string();
  gdk_property_change(gtk_widget_get_window(top), gdk_atom_intern_static_string("_XINGMU_BOX_NOTE"),
                      gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void BrowserBox::OnBarResponse(GtkInfoBar*, int, BrowserBox* self) {
  gtk_widget_hide(self->bar_);
  self->WriteNoteProperty();
}

void BrowserBox::OnOverlayMapped(GtkWidget*, BrowserBox* self) {
  if (!self->notes_.empty()) self->WriteNoteProperty();
}

void BrowserBox::OnOverlayGrabFocus(GtkWidget* overlay, BrowserBox* self) {
  g_signal_stop_emission_by_name(overlay, "grab-focus");
  gtk_widget_grab_focus(self->view_);
}

void BrowserBox::OnOverlayCanFocus(GtkWidget* overlay, GParamSpec*, BrowserBox* self) {
  if (!gtk_widget_get_can_focus(overlay)) return;
  gtk_widget_set_can_focus(overlay, FALSE);
  gtk_widget_set_can_focus(self->view_, TRUE);
}

void BrowserBox::OnWebProcessTerminated(GtkWidget*, int reason, BrowserBox* self) {
  if (self->ending_for_navigation_) return;  // the box loads the asked-for page itself
  self->player_watch_.Stop();
  if (WebProcessStoppedForMemoryLately()) reason = WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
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
  ShowErrorPage(WEBKIT_WEB_VIEW(view_), ErrorPageHtml(text.heading, text.explanation, address),
                address.c_str());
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

void BrowserBox::OnLoadChanged(GtkWidget* view, int event, BrowserBox* self) {
  // Once the new page is committed, the web process has taken the navigation up.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->pending_.reset();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A web page that the relay page opened in its place: its video may be moved to the player
  // once the user has started it.
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  const std::string shown = uri != nullptr ? uri : "";
  const std::string relay = RelayPageAddress("");
  self->offer_allowed_ = self->committed_.rfind(relay, 0) == 0 && shown.rfind(relay, 0) != 0;
  self->committed_ = shown;
  self->HideOffer();
  if (shown.rfind(relay, 0) == 0) {
    self->player_watch_.Start();
  } else {
    self->player_watch_.Stop();
  }
}

// The player page stopped answering (the media engine at times locks up as a stream starts): its
// web process is ended and the page loaded anew in a new one, where the video goes on from where
// it was left. A page that keeps hanging gets the box's own page with "重试".
void BrowserBox::PlayerHung() {
  const gint64 now = g_get_monotonic_time();
  if (player_restarts_ > 0 && now - player_restarted_at_ >= kPlayerRestartSpanUs) {
    player_restarts_ = 0;
  }
  const bool again = player_restarts_ >= kPlayerRestarts;
  const std::string uri = committed_;
  std::fprintf(stderr, "xingmu-huibo: 播放页 %d 秒没有响应，%s\n",
               static_cast<int>(PlayerWatch::kHangLimitUs / G_USEC_PER_SEC),
               again ? "已停止" : "已在新进程里重新打开");
  EndUnresponsiveWebProcess();
  if (again) {
    player_restarts_ = 0;
    pending_.reset();
    web_process_gone_ = true;
    ShowTerminationPage(WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    return;
  }
  player_restarted_at_ = now;
  ++player_restarts_;
  Load(uri);
}

void BrowserBox::LookForOffer() {
  if (!offer_allowed_ || offered_) return;
  Milliseconds look_again_at = 0;
  offered_ = VideoTheUserStarted(WEBKIT_WEB_VIEW(view_), look_again_at);
  if (offered_) {
    offer_allowed_ = false;  // once a page
    gtk_widget_show(offer_bar_);
    return;
  }
  // (A page that never ends looking has nothing to look again for.)
  const Milliseconds now = g_get_monotonic_time() / 1000;
  if (offer_due_ == 0 && look_again_at > now && look_again_at - now < 60 * 1000) {
    offer_due_ =
        g_timeout_add(static_cast<guint>(look_again_at - now) + 1, G_SOURCE_FUNC(OnOfferDue), this);
  }
}

gboolean BrowserBox::OnOfferDue(BrowserBox* self) {
  self->offer_due_ = 0;
  self->LookForOffer();
  return G_SOURCE_REMOVE;
}

void BrowserBox::HideOffer() {
  if (offer_due_ != 0) {
    g_source_remove(offer_due_);
    offer_due_ = 0;
  }
  offered_.reset();
  gtk_widget_hide(offer_bar_);
}

void BrowserBox::OnOfferResponse(GtkInfoBar*, int response, BrowserBox* self) {
  const std::optional<PageVideo> video = self->offered_;
  self->HideOffer();
  if (response == GTK_RESPONSE_ACCEPT && video) self->PlayPageVideo(*video);
}

gboolean BrowserBox::OnKeyPress(GtkWidget* view, GdkEventKey* event, BrowserBox* self) {
  // Esc goes to the page first, and comes back to the window only if the page leaves it. A hung
  // page never answers: wait for the engine's verdict on its web process, then let the window
  // have the key.
  if (event->keyval != GDK_KEY_Escape || !self->on_unanswered_escape_) return FALSE;
  // The engine hands a key the page left back through the view once more: the same press, whose
  // reading stands (the page may have let go of its field meanwhile).
  if (event->time == self->escape_time_ && event->time != GDK_CURRENT_TIME) return FALSE;
  self->escape_time_ = event->time;
  if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
    self->EscapeUnanswered();
    return FALSE;
  }
  if (self->escape_wait_ != 0) g_source_remove(self->escape_wait_);
  self->escape_wait_ = g_timeout_add(kEscapeWaitMs, G_SOURCE_FUNC(OnEscapeWaitOver), self);
  self->LookAtEscapeFocus();
  return FALSE;
}

void BrowserBox::LookAtEscapeFocus() {
  if (escape_look_) g_cancellable_cancel(escape_look_.get());
  escape_look_.reset();
  escape_returned_ = false;
  if (fullscreen_ || g_get_monotonic_time() - fullscreen_left_at_ < kAfterFullscreenUs) {
    escape_focus_ = EscapeFocus::Taken;
    return;
  }
  escape_focus_ = EscapeFocus::Unknown;
  escape_look_.reset(g_cancellable_new());
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), kEscapeFocusScript, -1, "xingmu-keys",
                                      nullptr, escape_look_.get(), OnEscapeFocusRead, this);
}

void BrowserBox::OnEscapeFocusRead(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // A page the script cannot run in (none yet, our error page) has nothing that takes typing.
  const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;  // the box is gone, or a newer Esc reads again
  auto* self = static_cast<BrowserBox*>(data);
  self->escape_look_.reset();
  self->escape_focus_ = taken ? EscapeFocus::Taken : EscapeFocus::Plain;
  self->SettleReturnedEscape();
}

void BrowserBox::EscapeReturned() {
  // The page answered: no need to wait for a verdict on its process.
  if (escape_wait_ != 0) g_source_remove(escape_wait_);
  escape_wait_ = 0;
  escape_returned_ = true;
  SettleReturnedEscape();
}

void BrowserBox::SettleReturnedEscape() {
  if (!escape_returned_ || escape_focus_ == EscapeFocus::Unknown) return;
  escape_returned_ = false;
  const bool applies = escape_focus_ == EscapeFocus::Plain;
  escape_focus_ = EscapeFocus::Taken;  // one Esc, one answer
  if (applies && escape_due_ == 0) escape_due_ = g_idle_add(G_SOURCE_FUNC(OnEscapeDue), this);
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
  self->fullscreen_ = true;
  if (self->fullscreen_changed_) self->fullscreen_changed_(true);
  return FALSE;
}

gboolean BrowserBox::OnLeaveFullscreen(GtkWidget*, BrowserBox* self) {
  self->fullscreen_ = false;
  self->fullscreen_left_at_ = g_get_monotonic_time();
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
  if (!ContentFiltersSettled()) {
    // The compiled ad filters come within milliseconds: the first page waits to be filtered too.
    self->initial_load_ = g_timeout_add(2, G_SOURCE_FUNC(OnInitialLoad), self);
    return G_SOURCE_REMOVE;
  }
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
  if (command == BrowserCommandId::Refresh) Reload(false);
}

void BrowserBox::Reload(bool bypass_cache) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  if (uri == nullptr) return;
  if (web_process_gone_ || !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view_))) {
    // A hung page cannot reload itself, and after the web process ended the box shows our own
    // page: load the address afresh, in a new web process.
    Load(uri);
    return;
  }
  pending_ = uri;
  if (bypass_cache) {
    webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(view_));
  } else {
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
  }
}

void BrowserBox::SetProgramMenu(std::span<const MenuItemDesc> items, std::function<bool(int)> shown,
                                std::function<void(int, std::string_view)> chosen) {
  SetViewMenuItems(WEBKIT_WEB_VIEW(view_), [items, shown, chosen](const PageMenuTarget& target,
                                                                  PageMenu& menu) {
    for (size_t i = 0; i < items.size(); ++i) {
      const bool on_link = items[i].target == MenuTarget::Link;
      if (on_link ? target.link_uri.empty() : !target.OnPage()) continue;
      const int item = static_cast<int>(i);
      if (!shown(item)) continue;
      menu.Add(items[i].label,
               [chosen, item, address = Utf8ToCp936(on_link ? target.link_uri : target.page_uri)] {
                 chosen(item, address);
               });
    }
  });
}

std::vector<PageVideo> BrowserBox::PlayedVideos() const {
  return xm::PlayedVideos(WEBKIT_WEB_VIEW(view_));
}

void BrowserBox::PlayPageVideo(const PageVideo& video) {
  const std::string relay = RelayAddressFor(WEBKIT_WEB_VIEW(view_), video);
  if (!relay.empty()) Navigate(Utf8ToCp936(relay));
}

}  // namespace xm
