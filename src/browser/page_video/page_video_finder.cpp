#include "page_video/page_video_finder.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "filters/content_filters.h"
#include "downloads/downloads.h"
#include "page_video/find_answer.h"
#include "gobject_ptr.h"
#include "box/load_failure.h"
#include "page_video/media_grants.h"
#include "page_video/media_proxy.h"
#include "page_video/media_watch.h"
#include "box/page_questions.h"

namespace xm {
namespace {

// The page lays itself out as on a usual screen, far off any screen.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kOutOfSight = -30000;

// The one place where the content of the out-of-sight page is made: the scripts it gets (the
// media watch adds its own), and the content filters it is to have like every page the program
// shows.
GObjectPtr<WebKitUserContentManager> NewOutOfSightContent() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  FilterContent(content.get());
  return content;
}

WebKitWebsitePolicies* Policies() {
  // Its media starts by itself, as in the browser box; the view is muted.
  static WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return policies;
}

// No windows of its own, no printing, no whole screen: nothing of the page reaches the user.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean Refuse(WebKitWebView*, gpointer) {
  return TRUE;
}

gboolean RefuseWith(WebKitWebView*, gpointer, gpointer) {
  return TRUE;
}

// New windows are refused, and nothing the page leads to is downloaded.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(
          WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void Respond(WebKitURISchemeRequest* request, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(json.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string UriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// The answer for the relay page: the video, with what the page sent its servers granted to it.
std::string Found(WebKitWebView* relay, const std::string& page, const PageVideo& video,
                  const MediaServers& servers, const char* title = nullptr) {
  const MediaGrant& grant = GrantMedia(relay, page, servers);
  std::string files;
  if (video.form == VideoForm::File) {
    const std::string base = MediaProxyBase();
    if (base.empty()) return FindAnswerJson(NoVideo::NotFound);
    files = base + grant.token;
  }
  return FindAnswerJson(video, files, title != nullptr ? title : "");
}

// The answer that asks the user which of `choices` to play, each granted as above.
std::string Choices(WebKitWebView* relay, const std::string& page,
                    const std::vector<VideoCandidate>& choices, const MediaServers& servers,
                    const char* title) {
  const MediaGrant& grant = GrantMedia(relay, page, servers);
  std::string files;
  if (std::any_of(choices.begin(), choices.end(),
                  [](const VideoCandidate& c) { return c.video.form == VideoForm::File; })) {
    const std::string base = MediaProxyBase();
    if (base.empty()) return FindAnswerJson(NoVideo::NotFound);
    files = base + grant.token;
  }
  return FindAnswerJson(choices, files, title != nullptr ? title : "");
}

class Finder {
 public:
  Finder(WebKitURISchemeRequest* request, WebKitWebView* relay, const std::string& page)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        relay_(relay),
        relay_page_(UriOf(relay)) {
    g_object_weak_ref(G_OBJECT(relay_), OnRelayGone, this);
    g_signal_connect(relay_, "notify::uri", G_CALLBACK(OnRelayUri), this);

    GObjectPtr<WebKitUserContentManager> content = NewOutOfSightContent();
    // Related to the relay page's view: the same web context (the user's website data, the memory
    // limit) and the web process that already runs, rather than a new one that takes a quarter of
    // a second to start. The relay page shares it with whatever the box showed before it anyway.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relay,
                                         "website-policies", Policies(), "user-content-manager",
                                         content.get(), nullptr));
    webkit_web_view_set_is_muted(view_, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(view_), FALSE);
    DeclinePageQuestions(view_);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), nullptr);
    g_signal_connect(view_, "print", G_CALLBACK(RefuseWith), nullptr);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(RefuseWith), nullptr);
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(Refuse), nullptr);
    // Nor downloads: the engine would save them unasked.
    RefuseDownloads(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
    watch_ = std::make_unique<MediaWatch>(
        view_, content.get(), MediaWatch::Options{.out_of_sight = true}, [this] { Look(); });

    // Mapped, so that the page plays as it does on a screen (a page that is not shown gets no
    // media and no animation frames), but far off any screen and outside the window manager's
    // care: no frame, no taskbar entry, no focus.
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window_), kOutOfSight, kOutOfSight);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, page.c_str());
    Look();
  }

  ~Finder() {
    if (timer_ != 0) g_source_remove(timer_);
    if (relay_ != nullptr) {
      g_signal_handlers_disconnect_by_data(relay_, this);
      g_object_weak_unref(G_OBJECT(relay_), OnRelayGone, this);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    watch_.reset();
    gtk_widget_destroy(window_);  // and the view with it
  }

  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  WebKitWebView* relay() const { return relay_; }
  bool done() const { return done_; }

  // Ends the search, without an answer if there is none yet: the relay page that asked is gone or
  // asks anew.
  void Drop() {
    if (done_) return;
    if (!answered_) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The search was ended");
      webkit_uri_scheme_request_finish_error(request_.get(), error);
      g_error_free(error);
    }
    Done();
  }

 private:
  void Done();

  void Answer(const std::string& json) {
    if (answered_) return;
    answered_ = true;
    Respond(request_.get(), json);
  }

  void Look() {
    if (done_) return;
    const Verdict verdict = watch_->picker().Decide(g_get_monotonic_time() / 1000);
    if (verdict.video) {
      Answer(Found(relay_, UriOf(view_), *verdict.video, watch_->picker().servers(),
                   webkit_web_view_get_title(WEBKIT_WEB_VIEW(view_))));
      Done();
      return;
    }
    if (!verdict.choices.empty()) {
      Answer(Choices(relay_, UriOf(view_), verdict.choices, watch_->picker().servers(),
                     webkit_web_view_get_title(WEBKIT_WEB_VIEW(view_))));
      Done();
      return;
    }
    if (verdict.none) {
      Answer(FindAnswerJson(*verdict.none));
      Done();
      return;
    }
    const Milliseconds wait =
        std::max<Milliseconds>(verdict.look_again_at - g_get_monotonic_time() / 1000, 0) + 1;
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = g_timeout_add(static_cast<guint>(wait), OnTimer, this);
  }

  static gboolean OnTimer(gpointer data) {
    auto* self = static_cast<Finder*>(data);
    self->timer_ = 0;
    self->Look();
    return G_SOURCE_REMOVE;
  }

  static void OnRelayGone(gpointer data, GObject*) {
    auto* self = static_cast<Finder*>(data);
    self->relay_ = nullptr;
    self->Drop();
  }

  static void OnRelayUri(WebKitWebView* relay, GParamSpec*, Finder* self) {
    if (UriOf(relay) != self->relay_page_) self->Drop();
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                               Finder* self) {
    if (ClassifyLoadError(error)) {
      self->watch_->picker().PageFailed();
      self->Look();
    }
    return FALSE;
  }

  static gboolean OnTlsFailed(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags,
                              Finder* self) {
    self->watch_->picker().PageFailed();
    self->Look();
    return TRUE;
  }

  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, Finder* self) {
    self->watch_->picker().PageFailed();
    self->Look();
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  WebKitWebView* relay_;  // weak
  std::string relay_page_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<MediaWatch> watch_;
  guint timer_ = 0;
  bool answered_ = false;
  bool done_ = false;  // answered or dropped: to be removed
};

std::vector<std::unique_ptr<Finder>>& Finders() {
  static std::vector<std::unique_ptr<Finder>> finders;
  return finders;
}

// Finished searches are removed from the main loop, never inside one of their own handlers.
gboolean RemoveDone(gpointer) {
  auto& finders = Finders();
  std::vector<std::unique_ptr<Finder>> done;
  for (auto& finder : finders) {
    if (finder->done()) done.push_back(std::move(finder));
  }
  finders.erase(std::remove(finders.begin(), finders.end(), nullptr), finders.end());
  return G_SOURCE_REMOVE;
}

void Finder::Done() {
  if (done_) return;
  done_ = true;
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  g_idle_add(RemoveDone, nullptr);
}

struct Prepared {
  WebKitWebView* relay;  // only compared, never used
  std::string page;
  PageVideo video;
  MediaServers servers;
  std::string title;
};

std::optional<Prepared>& NextAnswer() {
  static std::optional<Prepared> prepared;
  return prepared;
}

}  // namespace

void FindPageVideo(WebKitURISchemeRequest* request, WebKitWebView* relay, const std::string& page) {
  for (auto& finder : Finders()) {
    if (finder->relay() == relay) finder->Drop();
  }
  std::optional<Prepared>& prepared = NextAnswer();
  if (prepared && prepared->relay == relay && prepared->page == page) {
    const Prepared answer = std::move(*prepared);
    prepared.reset();
    Respond(request, Found(relay, answer.page, answer.video, answer.servers, answer.title.c_str()));
    return;
  }
  Finders().push_back(std::make_unique<Finder>(request, relay, page));
}

bool PageVideoSearchUnderWay(WebKitWebView* relay) {
  const auto& finders = Finders();
  return std::any_of(finders.begin(), finders.end(),
                     [relay](const auto& finder) { return finder && finder->relay() == relay; });
}

void AnswerNextSearch(WebKitWebView* relay, const std::string& page, const PageVideo& video,
                      const MediaServers& servers, const std::string& title) {
  NextAnswer() = Prepared{relay, page, video, servers, title};
}

}  // namespace xm
