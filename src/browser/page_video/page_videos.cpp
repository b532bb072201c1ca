/*
 * Keeps one MediaWatch per browsed view in a static map and answers questions about the shown page
 * from that watch's picker. WatchPageVideos has to come first: for a view without an entry the
 * other functions return empty results. An entry lives until its view is destroyed.
 */
#include "page_video/page_videos.h"

#include <map>
#include <memory>

#include "page_video/media_watch.h"
#include "page_video/page_video_finder.h"
#include "relay/relay_scheme.h"
#include "text/web_address.h"

namespace xm {
namespace {

std::map<WebKitWebView*, std::unique_ptr<MediaWatch>>& Watches() {
  static std::map<WebKitWebView*, std::unique_ptr<MediaWatch>> watches;
  return watches;
}

void OnViewDestroyed(GtkWidget* view, gpointer) {
  Watches().erase(WEBKIT_WEB_VIEW(view));
}

// The watch of `view`, while it shows a web page: the relay page's own video (from the program)
// is no page's video.
MediaWatch* WatchOf(WebKitWebView* view) {
  const auto found = Watches().find(view);
  if (found == Watches().end() || OriginOf(found->second->page()).empty()) return nullptr;
  return found->second.get();
}

}  // namespace

void WatchPageVideos(WebKitWebView* view, std::function<void()> changed) {
  // A second call for the same view changes nothing: the first watch stays and the new `changed`
  // is dropped.
  if (Watches().count(view) != 0) return;
  Watches()[view] = std::make_unique<MediaWatch>(
      view, webkit_web_view_get_user_content_manager(view),
      MediaWatch::Options{.new_picker_per_page = true}, std::move(changed));
  g_signal_connect(view, "destroy", G_CALLBACK(OnViewDestroyed), nullptr);
}

std::vector<PageVideo> PlayedVideos(WebKitWebView* view) {
  const MediaWatch* watch = WatchOf(view);
  return watch != nullptr ? watch->picker().Played() : std::vector<PageVideo>{};
}

std::optional<PageVideo> VideoTheUserStarted(WebKitWebView* view, Milliseconds& look_again_at) {
  // Stays 0 unless the picker is still undecided, so a caller sets a timer only for a nonzero
  // value.
  look_again_at = 0;
  const MediaWatch* watch = WatchOf(view);
  if (watch == nullptr || !watch->picker().UserStarted()) return std::nullopt;
  const Verdict verdict = watch->picker().Decide(g_get_monotonic_time() / 1000);
  if (verdict.video) return verdict.video;
  if (!verdict.choices.empty()) return verdict.choices.front().video;
  if (!verdict.none) look_again_at = verdict.look_again_at;
  return std::nullopt;
}

std::string RelayAddressFor(WebKitWebView* view, const PageVideo& video) {
  const MediaWatch* watch = WatchOf(view);
  if (watch == nullptr) return {};
  // The page went on playing since its menu listed the video: it takes over from where it is now.
  PageVideo chosen = video;
  for (const PageVideo& now : watch->picker().Played()) {
    // Without a match in form and address, the position passed in is kept.
    if (now.form == video.form && now.address == video.address) chosen.position = now.position;
  }
  const char* title = webkit_web_view_get_title(view);
  // FindPageVideo takes this answer only if view and page both equal those given here, so the
  // address returned below is built from the same watch->page().
  AnswerNextSearch(view, watch->page(), chosen, watch->picker().servers(),
                   title != nullptr ? title : "");
  return RelayPageAddress(watch->page());
}

}  // namespace xm
