#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "browser_control.h"
#include "gobject_ptr.h"
#include "page_video/video_picker.h"
#include "relay/player_watch.h"

// The browser box: one WebKitGTK view inside a program window.
namespace xm {

class BrowserBox final : public BrowserControl {
 public:
  // Makes the view with the box's settings and, when its address is not empty, starts loading it.
  explicit BrowserBox(const UnitState& settings);
  ~BrowserBox() override;
  BrowserBox(const BrowserBox&) = delete;
  BrowserBox& operator=(const BrowserBox&) = delete;

  // The box as a whole: the page, and over its top a bar for what the program has to say.
  GtkWidget* widget() const override { return overlay_; }
  bool HoldsPage(GtkWidget* widget) const override { return widget == view_; }
  // The box whose view `view` is, or null.
  static BrowserBox* Of(WebKitWebView* view);
  // Loads the address the program gives. When the web process does not answer (a page that
  // hangs), the process is ended and the address is loaded in a new one.
  void Navigate(std::string_view cp936) override;
  std::string Url() const override;
  void Command(BrowserCommandId command) override;
  // Loads the page again (from the server, past the cache, with `bypass_cache`); a page that hangs
  // or whose web process ended is loaded afresh in a new web process.
  void Reload(bool bypass_cache);

  // The program's own items in the box's menu: whether item i is offered now, and what choosing it
  // on the page or link at an address (code page 936) does.
  void SetProgramMenu(std::span<const MenuItemDesc> items, std::function<bool(int)> shown,
                      std::function<void(int, std::string_view)> chosen) override;

  // `changed` runs when a page asks for the whole screen (true) and when it gives it back (false).
  // On true, the engine then makes the window holding the box fullscreen, and the window shows
  // the box alone; on false, it makes the window normal again.
  void OnFullscreen(std::function<void(bool)> changed) override {
    fullscreen_changed_ = std::move(changed);
  }
  // Asks the page that has the whole screen to give it back.
  void LeaveFullscreen() override;

  // `handler` runs when Esc was pressed in the page and the page did not answer it because its
  // web process hangs, or gave it back (below): the window's own Esc rule is then due. The handler
  // runs from the main loop, never inside a call of the box.
  void SetUnansweredEscapeHandler(std::function<void()> handler) override {
    on_unanswered_escape_ = std::move(handler);
  }
  // Esc the page gave back (it neither took it nor hangs). The handler above runs, from the main
  // loop, when the window's Esc rule applies: not when the key went to a field of the page that
  // takes typing, nor while or within a second after the page had the whole screen.
  void EscapeReturned() override;

  // The videos the page shown has played, and playing one of them in the relay player without
  // its page (the page menu's "播放本页视频").
  std::vector<PageVideo> PlayedVideos() const;
  void PlayPageVideo(const PageVideo& video);
  // On a page the relay page opened (its video could not be played without it), once the user
  // has started the page's video: a bar at the bottom of the box offers "用播放器播放", which plays
  // it in the relay player as "播放本页视频" does. It goes when pressed or closed, and with the
  // page.

 private:
  void Load(const std::string& uri);
  void EndUnresponsiveWebProcess();
  void ShowTerminationPage(int reason);
  void EscapeUnanswered();
  void PlayerHung();

  static void OnWebProcessTerminated(GtkWidget* view, int reason, BrowserBox* self);
  static void OnResponsiveChanged(GtkWidget* view, GParamSpec*, BrowserBox* self);
  static void OnLoadChanged(GtkWidget* view, int event, BrowserBox* self);
  static gboolean OnKeyPress(GtkWidget* view, GdkEventKey* event, BrowserBox* self);
  static gboolean OnEscapeWaitOver(BrowserBox* self);
  static gboolean OnEscapeDue(BrowserBox* self);
  static void OnEscapeFocusRead(GObject* view, GAsyncResult* result, gpointer data);
  void LookAtEscapeFocus();
  void SettleReturnedEscape();
  static gboolean OnInitialLoad(BrowserBox* self);
  static gboolean OnEnterFullscreen(GtkWidget* view, BrowserBox* self);
  static gboolean OnLeaveFullscreen(GtkWidget* view, BrowserBox* self);

  void ShowNote(const std::string& text);
  void WriteNoteProperty();
  static void OnBarResponse(GtkInfoBar* bar, int response, BrowserBox* self);
  static void OnOverlayMapped(GtkWidget* overlay, BrowserBox* self);
  static void OnOverlayGrabFocus(GtkWidget* overlay, BrowserBox* self);
  static void OnOverlayCanFocus(GtkWidget* overlay, GParamSpec*, BrowserBox* self);

  void LookForOffer();
  void HideOffer();
  static gboolean OnOfferDue(BrowserBox* self);
  static void OnOfferResponse(GtkInfoBar* bar, int response, BrowserBox* self);

  GtkWidget* view_;
  GtkWidget* overlay_;
  GtkWidget* bar_;
  GtkWidget* bar_label_;
  std::string notes_;     // what the bar says, a line a note
  std::string last_url_;  // code page 936
  // The web process ended (crash, memory limit, killed) since the program's last load.
  bool web_process_gone_ = false;
  guint initial_load_ = 0;  // the pending first load of the stored address
  // The address the program asked for and the page has not taken up yet (UTF-8).
  std::optional<std::string> pending_;
  // Set while the box itself ends the web process to load `pending_` in a new one.
  bool ending_for_navigation_ = false;
  std::function<void()> on_unanswered_escape_;
  guint escape_wait_ = 0;  // an Esc sent to the page, waiting for its answer
  guint escape_due_ = 0;   // the handler, queued
  // Where the last Esc went, read from the page before the page had the key.
  enum class EscapeFocus { Unknown, Plain, Taken };
  EscapeFocus escape_focus_ = EscapeFocus::Plain;
  GObjectPtr<GCancellable> escape_look_;  // the reading under way
  bool escape_returned_ = false;          // the page gave the key back: waits for the reading
  guint32 escape_time_ = 0;               // the X time of the last Esc pressed
  bool fullscreen_ = false;
  gint64 fullscreen_left_at_ = 0;  // monotonic, microseconds
  std::function<void(bool)> fullscreen_changed_;
  // The bar that offers to play the page's video in the player.
  GtkWidget* offer_bar_;
  std::string committed_;       // the address of the page shown (UTF-8)
  bool offer_allowed_ = false;  // the relay page opened it, and it has not been offered yet
  std::optional<PageVideo> offered_;
  guint offer_due_ = 0;  // to look again
  // While the relay player page is shown: whether its web process still answers.
  PlayerWatch player_watch_;
  int player_restarts_ = 0;         // in a row, each soon after the one before
  gint64 player_restarted_at_ = 0;  // the last, monotonic, microseconds
};

// What every view of a page gets, the box's and those of the windows pages open: its settings,
// silence (no dialogs of the engine's own), our error pages, ad filtering, zoom, keys and menu,
// and the way new windows open. `font_size` is the box's text size, 0 to 4.
void SetUpView(WebKitWebView* view, int font_size, bool silent);

// What every view lets pages do with video: start it with sound.
WebKitWebsitePolicies* Policies();

// Loads the view's page again: a box's through BrowserBox::Reload, another view's plainly.
void ReloadPage(WebKitWebView* view, bool bypass_cache);

}  // namespace xm
