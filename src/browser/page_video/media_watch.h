#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "gobject_ptr.h"
#include "page_video/video_picker.h"

namespace xm {

// Watches the media a view's pages ask for and play, in every frame, and feeds it to a
// VideoPicker: the requests the engine saw (with the headers it sent), their responses' types,
// and what the pages' media elements did (reported by a script in a world of the program's own).
class MediaWatch {
 public:
  struct Options {
    // The page is out of sight: short media (advertisements) is run through, and the page's
    // asking for encrypted media is watched.
    bool out_of_sight = false;
    // Every new page in the view starts a new picker, without a time limit (a view the user
    // browses in).
    bool new_picker_per_page = false;
  };

  // `content` must be the view's user content manager. `changed` runs after each observation.
  MediaWatch(WebKitWebView* view, WebKitUserContentManager* content, Options options,
             std::function<void()> changed);
  ~MediaWatch();
  MediaWatch(const MediaWatch&) = delete;
  MediaWatch& operator=(const MediaWatch&) = delete;

  const VideoPicker& picker() const { return picker_; }
  VideoPicker& picker() { return picker_; }
  // The address of the page the picker watches.
  const std::string& page() const { return page_; }

 private:
  struct Pending;

  static Milliseconds Now();
  void Changed();
  void Forget(WebKitWebResource* resource);

  static void OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                    WebKitURIRequest* request, MediaWatch* self);
  static void OnResponse(WebKitWebResource* resource, GParamSpec*, MediaWatch* self);
  static void OnResourceDone(WebKitWebResource* resource, MediaWatch* self);
  static void OnResourceFailed(WebKitWebResource* resource, GError*, MediaWatch* self);
  static void OnMediaMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             MediaWatch* self);
  static void OnEncryptedMedia(WebKitUserContentManager*, WebKitJavascriptResult*,
                               MediaWatch* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, MediaWatch* self);

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> content_;
  Options options_;
  std::function<void()> changed_;
  VideoPicker picker_;
  std::string page_;
  // Requests whose response is awaited, each with what we know of it so far.
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace xm
