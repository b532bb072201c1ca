#include "relay/player_watch.h"

#include <utility>

#include "page_video/page_video_finder.h"

namespace xm {

PlayerWatch::PlayerWatch(WebKitWebView* view, std::function<void()> hung)
    : view_(view), hung_(std::move(hung)) {}

PlayerWatch::~PlayerWatch() {
  Stop();
}

void PlayerWatch::Start() {
  Stop();
  ticked_at_ = g_get_monotonic_time();
  tick_ = g_timeout_add_seconds(1, OnTick, this);
}

void PlayerWatch::Stop() {
  if (tick_ != 0) g_source_remove(tick_);
  tick_ = 0;
  if (asking_) g_cancellable_cancel(asking_.get());
  asking_.reset();
}

gboolean PlayerWatch::OnTick(gpointer data) {
  auto* self = static_cast<PlayerWatch*>(data);
  const gint64 now = g_get_monotonic_time();
  // A tick this late means the program itself did not run (stopped, or starved on a loaded
  // machine): the page cannot be blamed for that time, and its answer may be waiting for us.
  if (now - self->ticked_at_ > kLateTickUs) self->asked_at_ = now;
  self->ticked_at_ = now;
  if (!self->asking_) {
    self->asking_.reset(g_cancellable_new());
    self->asked_at_ = now;
    webkit_web_view_evaluate_javascript(self->view_, "0", -1, "xingmu", nullptr,
                                        self->asking_.get(), OnAnswer, self);
    return G_SOURCE_CONTINUE;
  }
  // The page of a search shares the process and may keep it busy until the search's own limit
  // ends it: the wait counts from then.
  if (PageVideoSearchUnderWay(self->view_)) self->asked_at_ = now;
  if (now - self->asked_at_ < kHangLimitUs) return G_SOURCE_CONTINUE;
  self->tick_ = 0;
  self->Stop();
  // The handler may load another page, and with it start the watch again.
  const std::function<void()> hung = self->hung_;
  hung();
  return G_SOURCE_REMOVE;
}

void PlayerWatch::OnAnswer(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;  // stopped: the watch may be gone
  // Any answer, an error of the script's included, came from a web process that runs.
  static_cast<PlayerWatch*>(data)->asking_.reset();
}

}  // namespace xm
