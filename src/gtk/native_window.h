#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "blank_caption.h"
#include "browser_control.h"
#include "frame_extents.h"
#include "geometry_reconciler.h"
#include "gobject_ptr.h"
#include "text/encoding.h"

namespace xm {

// A program window as a GtkWindow: its client area a GtkLayout holding one widget per control.
// X11 moves and resizes are requests that the window manager answers later (or overrules); the
// window keeps the rectangle the toolkit counts as current and reports only what really changed.
class GtkNativeWindow final : public NativeWindow {
 public:
  // `make_browser` makes the window's browser boxes; it is used only while the window is made.
  GtkNativeWindow(const WindowDesc& desc, std::span<const UnitState> units, Rect outer,
                  GtkNativeWindow* owner, bool taskbar, WindowEvents& events,
                  const MakeBrowserControl& make_browser);
  ~GtkNativeWindow() override;

  void SetOuterRect(Rect outer) override;
  Size LimitSize(Size outer) const override;
  int CaptionHeight() const override;
  void SetControlRect(int unit, Rect rect) override;
  void Show(ShowMode mode) override;
  void Hide() override {
    CancelShowBesideOwner();
    gtk_widget_hide(window_);
  }
  void SetControlVisible(int unit, bool visible) override {
    gtk_widget_set_visible(controls_[static_cast<size_t>(unit)], visible);
  }
  void SetEnabled(bool enabled) override;
  bool IsMinimized() const override { return minimized_; }
  void Restore() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void Activate() override { gtk_window_present(GTK_WINDOW(window_)); }
  void FocusControl(int unit) override;
  void LeavePageFullscreen() override;
  std::string ReadContent(int unit) override {
    return Utf8ToCp936(gtk_entry_get_text(GTK_ENTRY(controls_[static_cast<size_t>(unit)])));
  }
  void WriteContent(int unit, std::string_view cp936) override {
    gtk_entry_set_text(GTK_ENTRY(controls_[static_cast<size_t>(unit)]), Cp936ToUtf8(cp936).c_str());
  }
  std::string ReadUrl(int unit) override { return Browser(unit).Url(); }
  void WriteUrl(int unit, std::string_view cp936) override { Browser(unit).Navigate(cp936); }
  bool ReadChecked(int unit) override {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(controls_[static_cast<size_t>(unit)]));
  }
  void WriteChecked(int unit, bool checked) override {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(controls_[static_cast<size_t>(unit)]), checked);
  }
  void BrowserCommand(int unit, BrowserCommandId command) override {
    Browser(unit).Command(command);
  }

  GtkWidget* window() const { return window_; }

 private:
  BrowserControl& Browser(int unit) { return *browsers_.at(static_cast<size_t>(unit)); }
  GtkWidget* MakeControl(int unit, const UnitDesc& desc, const UnitState& state,
                         const MakeBrowserControl& make_browser);
  static int ScreenScale();
  void ApplyGeometry(ClientRequest request);
  void ShowInactive();
  void ShowBesideOwner();
  void CancelShowBesideOwner();
  static void OnOwnerPainted(GtkNativeWindow* self);
  static gboolean OnOwnerPaintLate(GtkNativeWindow* self);
  bool MoveAsPager(ClientRequest request);
  void Follow(GeometryAnswer answer);
  // The window's own rectangle can be asked for: no page has the screen and the manager does
  // not hold the window maximized.
  bool Placeable() const { return screen_ == Screen::Normal && !geometry_.maximized(); }
  Rect ShownControlRect(int unit) const;
  void PlaceControl(int unit, Rect rect);
  void MaximizedChanged(bool maximized);
  void FollowMaximizedSize();
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, GtkNativeWindow* self);
  void PageFullscreen(int unit, bool fullscreen);
  void EndPageFullscreen();
  static gboolean OnLeaveTimeout(GtkNativeWindow* self);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, GtkNativeWindow* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, GtkNativeWindow* self);
  static GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data);
  void WatchFrame();
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, GtkNativeWindow* self);
  static gboolean OnProperty(GtkWidget*, GdkEventProperty* event, GtkNativeWindow* self);
  static gboolean OnMap(GtkWidget*, GdkEvent*, GtkNativeWindow* self);
  static gboolean TieToOwner(GtkWidget* window, GdkEvent*, GtkWidget* owner);
  static gboolean OnUnmap(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
    self->mapped_ = false;
    self->frame_ = 0;
    self->geometry_.Unmapped();
    return FALSE;
  }
  void KeepControlsWhole();
  static void OnClicked(GtkWidget* widget, GtkNativeWindow* self);
  static gboolean OnSettleTimeout(GtkNativeWindow* self);

  WindowEvents& events_;
  GtkNativeWindow* const owner_;               // outlives this window
  std::optional<BlankCaption> blank_caption_;  // the name of a window with an empty caption
  const bool resizable_;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  std::vector<GtkWidget*> controls_;                       // by unit; [0] unused
  std::vector<std::unique_ptr<BrowserControl>> browsers_;  // by unit
  GeometryReconciler geometry_;      // the outer rectangle, and the manager's answers to requests
  std::vector<Rect> control_rects_;  // by unit, as the toolkit placed them
  // While the manager holds the window maximized, each browser box grows with the client area
  // by this much, so that the page fills the window; the toolkit keeps its own rectangles.
  Size maximized_growth_;
  bool minimized_ = false;
  guint settle_source_ = 0;
  bool mapped_ = false;           // mapped by the window manager
  bool activate_on_map_ = false;  // shown by the program: takes the focus when mapped
  unsigned long frame_ = 0;       // the manager's frame window, while mapped
  // Shown without the focus (beside its owner): a manager that flags such a window as demanding
  // attention (KWin, when it does not activate a newly mapped window) is asked to drop the flag.
  bool shown_quietly_ = false;
  // Coming back beside the owner: waiting for the owner's next frame, or for the time limit.
  GObjectPtr<GdkFrameClock> owner_clock_;
  gulong owner_painted_handler_ = 0;
  guint owner_paint_late_source_ = 0;

  // A page of one browser box has the whole screen: the window is fullscreen, the box fills it,
  // and nothing the manager reports is the window's own rectangle. Leaving lasts until the
  // manager has made the window normal again.
  enum class Screen { Normal, PageFullscreen, Leaving };
  Screen screen_ = Screen::Normal;
  int fullscreen_unit_ = 0;
  guint leave_source_ = 0;
};

}  // namespace xm
