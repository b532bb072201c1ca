#include "native_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

#include "control_style.h"

// Xlib's None would shadow the enumerators of the same name.
#undef None

namespace xm {
namespace {

// The smallest client area of a sizable window: room for a page to be seen and for the frame's
// buttons and edges to be used. Any stored size gives at least this.
constexpr int kMinClientWidth = 160;
constexpr int kMinClientHeight = 100;

// A window coming back beside its owner (from fullscreen, from being minimized) waits for the
// owner's next frame, at most this long: the owner's content, above all a page back at its size,
// comes first, without this window's mapping and drawing competing with it.
constexpr guint kOwnerPaintWaitMs = 150;

// The rectangle that holds every monitor, in GDK's (logical) pixels.
Size ScreenSize() {
  GdkDisplay* display = gdk_display_get_default();
  GdkRectangle all{};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    if (i == 0) {
      all = geometry;
    } else {
      gdk_rectangle_union(&all, &geometry, &all);
    }
  }
  return Size{all.width, all.height};
}

// Tells the window manager what the window allows (Motif hints: what it may do, and which
// buttons and parts its frame should have), after realize so that GTK's own defaults are
// replaced. xfwm4 and mutter follow them; openbox and KWin take only what concerns resizing,
// moving and closing, and offer minimize (and maximize on a sizable window) to every normal
// window whatever it says: the toolkit keeps a maximized window's own rectangle for that.
void SetManagerHints(GdkWindow* gdk_window, const WindowStyle& style, bool has_caption) {
  if (style.border == Border::None) return;  // undecorated: GTK has said so
  const bool sizable = IsSizable(style.border);
  int functions = 0;
  int decorations = GDK_DECOR_BORDER;
  if (style.control_box) functions |= GDK_FUNC_CLOSE;
  if (style.movable) functions |= GDK_FUNC_MOVE;
  if (sizable) {
    functions |= GDK_FUNC_RESIZE;
    decorations |= GDK_DECOR_RESIZEH;
  }
  if (has_caption || style.control_box) decorations |= GDK_DECOR_TITLE;
  if (style.control_box) decorations |= GDK_DECOR_MENU;
  if (style.min_button) {
    functions |= GDK_FUNC_MINIMIZE;
    decorations |= GDK_DECOR_MINIMIZE;
  }
  if (style.max_button && sizable) {
    functions |= GDK_FUNC_MAXIMIZE;
    decorations |= GDK_DECOR_MAXIMIZE;
  }
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
  gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(decorations));
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(const WindowDesc& desc, std::span<const UnitState> units,
                                 Rect outer, GtkNativeWindow* owner, bool taskbar,
                                 WindowEvents& events, const MakeBrowserControl& make_browser)
    : events_(events),
      owner_(owner),
      resizable_(IsSizable(desc.style.border)),
      geometry_(outer, ScreenScale(), Extents{}) {
  const UnitDesc& self = desc.units[0];
  const WindowStyle& style = desc.style;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "xingmu");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, self.name, "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  const std::string caption = Cp936ToUtf8(units[0].text);
  if (caption.empty()) blank_caption_.emplace();
  gtk_window_set_title(window, caption.empty() ? blank_caption_->text().c_str() : caption.c_str());
  gtk_window_set_resizable(window, resizable_);
  gtk_window_set_decorated(window, style.border != Border::None);
  gtk_window_set_deletable(window, style.control_box);
  gtk_window_set_skip_taskbar_hint(window, !taskbar);
  gtk_window_set_skip_pager_hint(window, !taskbar);
  gtk_window_set_keep_above(window, style.topmost);
  if (style.border == Border::ToolSizable || style.border == Border::ToolFixed) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (owner != nullptr) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->window()));
    // Held by this window's widget, so that it goes with whichever of the two goes first.
    g_signal_connect_object(owner->window(), "map-event", G_CALLBACK(TieToOwner), window_,
                            G_CONNECT_SWAPPED);
  }
  gtk_widget_set_sensitive(window_, !units[0].disabled);

  layout_ = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  gtk_widget_show(layout_);
  controls_.resize(units.size(), nullptr);
  browsers_.resize(units.size());
  control_rects_.resize(units.size());
  for (size_t i = 1; i < units.size(); ++i) {
    control_rects_[i] = Rect{units[i].left, units[i].top, units[i].width, units[i].height};
    GtkWidget* control = MakeControl(static_cast<int>(i), desc.units[i], units[i], make_browser);
    controls_[i] = control;
    gtk_layout_put(GTK_LAYOUT(layout_), control, units[i].left, units[i].top);
    gtk_widget_set_size_request(control, units[i].width, units[i].height);
    gtk_widget_set_sensitive(control, !units[i].disabled);
    gtk_widget_set_visible(control, units[i].visible);
  }

  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(OnProperty), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(OnMap), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(OnUnmap), this);

  gdk_window_add_filter(nullptr, OnXEvent, this);
  gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  SetManagerHints(gdk_window, style, !caption.empty());
  if (!resizable_) {
    // The frame a manager draws depends on whether the window can be resized: say so first.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = outer.width;
    hints.min_height = hints.max_height = outer.height;
    gdk_window_set_geometry_hints(
        gdk_window, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (resizable_) {
    // The window manager keeps a user's resize above the minimum too.
    gtk_widget_set_size_request(layout_, kMinClientWidth, kMinClientHeight);
  }
  if (auto asked = RequestFrameExtents(gdk_window)) {
    geometry_.ExtentsChanged(*asked);
    RememberExtents(resizable_, *asked);
  } else if (auto seen = LastExtents(resizable_)) {
    geometry_.ExtentsChanged(*seen);
  }
  ApplyGeometry(geometry_.Request());
}

int GtkNativeWindow::ScreenScale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
}

GtkNativeWindow::~GtkNativeWindow() {
  gdk_window_remove_filter(nullptr, OnXEvent, this);
  if (settle_source_ != 0) g_source_remove(settle_source_);
  if (leave_source_ != 0) g_source_remove(leave_source_);
  CancelShowBesideOwner();
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  for (auto& box : browsers_) {
    if (box) box->OnFullscreen(nullptr);
  }
  for (GtkWidget* control : controls_) {
    if (control != nullptr) g_signal_handlers_disconnect_by_data(control, this);
  }
  GtkWidget* window = window_;
  window_ = nullptr;
  gtk_widget_destroy(window);
  browsers_.clear();
}

GtkWidget* GtkNativeWindow::MakeControl(int unit, const UnitDesc& desc, const UnitState& state,
                                        const MakeBrowserControl& make_browser) {
  const std::string text = Cp936ToUtf8(state.text);
  GtkWidget* control = nullptr;
  switch (desc.kind) {
    case Kind::Button: {
      control = gtk_button_new();
      GtkWidget* caption = MakeLabel(text.c_str(), true);
      gtk_label_set_justify(GTK_LABEL(caption), GTK_JUSTIFY_CENTER);
      gtk_widget_show(caption);
      gtk_container_add(GTK_CONTAINER(control), caption);
      g_signal_connect(control, "clicked", G_CALLBACK(OnClicked), this);
      break;
    }
    case Kind::CheckBox: {
      control = gtk_check_button_new();
      GtkWidget* caption = MakeLabel(text.c_str(), true);
      gtk_label_set_xalign(GTK_LABEL(caption), 0.0f);
      gtk_widget_show(caption);
      gtk_container_add(GTK_CONTAINER(control), caption);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control), state.checked);
      g_signal_connect(control, "clicked", G_CALLBACK(OnClicked), this);
      break;
    }
    case Kind::Label:
    case Kind::TransLabel:
      control = MakeLabel(text.c_str(), true);
      StyleLabel(control, desc);
      break;
    case Kind::EditBox:
      control = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(control), text.c_str());
      break;
    case Kind::HtmlViewer: {
      std::unique_ptr<BrowserControl> box = make_browser(state);
      box->OnFullscreen([this, unit](bool fullscreen) { PageFullscreen(unit, fullscreen); });
      // Esc sent to a page that hangs never comes back: the box says when it is due here.
      box->SetUnansweredEscapeHandler([this] { events_.SystemEscape(); });
      box->SetProgramMenu(
          desc.menu, [this, unit](int item) { return events_.SystemMenuItemShown(unit, item); },
          [this, unit](int item, std::string_view address) {
            events_.SystemMenuItemChosen(unit, item, address);
          });
      control = box->widget();
      browsers_[static_cast<size_t>(unit)] = std::move(box);
      break;
    }
    case Kind::Window:
      control = gtk_label_new("");
      break;
  }
  gtk_widget_set_can_focus(
      control, desc.tab_stop && desc.kind != Kind::Label && desc.kind != Kind::TransLabel);
  g_object_set_data(G_OBJECT(control), "xingmu-unit", GINT_TO_POINTER(unit));
  return control;
}

void GtkNativeWindow::ApplyGeometry(ClientRequest request) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (!mapped_ || !MoveAsPager(request)) gtk_window_move(window, request.left, request.top);
  if (!resizable_) {
    gtk_widget_set_size_request(layout_, request.client_width, request.client_height);
  }
  gtk_window_resize(window, request.client_width, request.client_height);
  // If the manager adjusts a request instead of granting it, no answer ever matches; after a
  // short while the last reported rectangle counts.
  if (settle_source_ != 0) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add(250, G_SOURCE_FUNC(OnSettleTimeout), this);
}

// A mapped window is moved the way a pager moves it, for the user (_NET_MOVERESIZE_WINDOW with
// source indication 2): KWin keeps a program's own move inside the screen, and would pull the
// docked tool window back over the page. Other managers treat both ways alike.
bool GtkNativeWindow::MoveAsPager(ClientRequest request) {
  constexpr long kNorthWest = 1, kX = 1 << 8, kY = 1 << 9, kFromPager = 2 << 12;
  return SendToManager(gtk_widget_get_window(window_), "_NET_MOVERESIZE_WINDOW",
                       {kNorthWest | kX | kY | kFromPager, long{request.left} * geometry_.scale(),
                        long{request.top} * geometry_.scale(), 0, 0});
}

void GtkNativeWindow::SetOuterRect(Rect outer) {
  const ClientRequest request = geometry_.Ask(outer);
  // Held by a page or by the manager: the rectangle is asked for once the window is released.
  if (Placeable()) ApplyGeometry(request);
  // An owned window moved over its owner (the tool window at the screen's edge) stays in sight:
  // openbox would leave it below an owner that the user has just dragged.
  if (owner_ != nullptr && mapped_) gdk_window_raise(gtk_widget_get_window(window_));
}

Size GtkNativeWindow::LimitSize(Size outer) const {
  if (!resizable_) {
    // A fixed window was made for a frame of its time; under a taller caption bar (37 pixels
    // under mutter and KWin) it grows as much as its controls need to stay whole, and no more.
    const Extents& extents = geometry_.extents();
    const int scale = geometry_.scale();
    const int frame_width = (extents.left + extents.right + scale - 1) / scale;
    const int frame_height = (extents.top + extents.bottom + scale - 1) / scale;
    int right = 0, bottom = 0;
    for (size_t unit = 1; unit < control_rects_.size(); ++unit) {
      const Rect& r = control_rects_[unit];
      right = std::max(right, r.left + r.width);
      bottom = std::max(bottom, r.top + r.height);
    }
    return Size{std::max(outer.width, right + frame_width),
                std::max(outer.height, bottom + frame_height)};
  }
  // As the system the toolkit's rules come from does: at least the frame around a usable client
  // area, at most the screen and the frame (a huge stored size would make a window of hundreds
  // of millions of pixels, more than the web engine can draw).
  // The frame in the toolkit's (logical) pixels; the manager gives it in device pixels.
  const Extents& extents = geometry_.extents();
  const int scale = geometry_.scale();
  const int frame_width = (extents.left + extents.right + scale - 1) / scale;
  const int frame_height = (extents.top + extents.bottom + scale - 1) / scale;
  const Size screen = ScreenSize();
  const int max_width = std::max(screen.width, kMinClientWidth) + frame_width;
  const int max_height = std::max(screen.height, kMinClientHeight) + frame_height;
  return Size{std::clamp(outer.width, kMinClientWidth + frame_width, max_width),
              std::clamp(outer.height, kMinClientHeight + frame_height, max_height)};
}

int GtkNativeWindow::CaptionHeight() const {
  const int scale = geometry_.scale();
  return (geometry_.extents().top + scale - 1) / scale;
}

void GtkNativeWindow::SetEnabled(bool enabled) {
  gtk_widget_set_sensitive(window_, enabled);
  // A window shown while it was disabled (the main window behind the notice) could give the
  // focus to none of its controls: its first control takes it now, as it would have at the show.
  if (enabled && gtk_window_get_focus(GTK_WINDOW(window_)) == nullptr) {
    gtk_widget_child_focus(window_, GTK_DIR_TAB_FORWARD);
  }
}

void GtkNativeWindow::FocusControl(int unit) {
  // In answer to the user's click elsewhere in the program: the time of that click lets the
  // manager hand over the focus.
  gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  gtk_widget_grab_focus(controls_[static_cast<size_t>(unit)]);
}

void GtkNativeWindow::SetControlRect(int unit, Rect rect) {
  control_rects_[static_cast<size_t>(unit)] = rect;
  if (screen_ != Screen::Normal && unit == fullscreen_unit_) return;
  PlaceControl(unit, ShownControlRect(unit));
}

// Where a control stands on the screen: where the toolkit put it, a browser box grown with a
// maximized window.
Rect GtkNativeWindow::ShownControlRect(int unit) const {
  Rect rect = control_rects_[static_cast<size_t>(unit)];
  if (browsers_[static_cast<size_t>(unit)]) {
    rect.width = std::max(0, rect.width + maximized_growth_.width);
    rect.height = std::max(0, rect.height + maximized_growth_.height);
  }
  return rect;
}

void GtkNativeWindow::PlaceControl(int unit, Rect rect) {
  GtkWidget* control = controls_[static_cast<size_t>(unit)];
  gtk_layout_move(GTK_LAYOUT(layout_), control, rect.left, rect.top);
  gtk_widget_set_size_request(control, rect.width, rect.height);
}

// The manager maximized the window or gave it back its size. The toolkit goes on counting the
// window's own rectangle; only the browser boxes follow the maximized client area.
void GtkNativeWindow::MaximizedChanged(bool maximized) {
  if (maximized == geometry_.maximized()) return;
  if (maximized && settle_source_ != 0) {
    g_source_remove(settle_source_);
    settle_source_ = 0;
  }
  const GeometryAnswer answer = geometry_.Maximized(maximized);
  FollowMaximizedSize();
  Follow(answer);
}

void GtkNativeWindow::FollowMaximizedSize() {
  Size growth;
  if (geometry_.maximized()) {
    // The client area now, against the one the toolkit's rectangle gives.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    const Size normal = geometry_.ClientSize();
    growth = Size{gdk_window_get_width(gdk_window) - normal.width,
                  gdk_window_get_height(gdk_window) - normal.height};
  }
  if (growth == maximized_growth_) return;
  maximized_growth_ = growth;
  for (size_t unit = 1; unit < browsers_.size(); ++unit) {
    if (!browsers_[unit]) continue;
    if (screen_ != Screen::Normal && static_cast<int>(unit) == fullscreen_unit_) continue;
    PlaceControl(static_cast<int>(unit), ShownControlRect(static_cast<int>(unit)));
  }
}

gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure*, GtkNativeWindow* self) {
  if (self->geometry_.maximized()) self->FollowMaximizedSize();
  return FALSE;
}

void GtkNativeWindow::Show(ShowMode mode) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (Placeable()) ApplyGeometry(geometry_.Request());
  if (mode == ShowMode::Minimized) gtk_window_iconify(window);
  if (mode == ShowMode::Maximized) gtk_window_maximize(window);
  // A window the program shows is the active one, as the user expects of a newly opened window
  // (Esc closes the notice right away); some managers would leave the focus where it was. One
  // that comes back beside its owner leaves the focus with the owner.
  activate_on_map_ = mode != ShowMode::Minimized && mode != ShowMode::Inactive;
  shown_quietly_ = false;
  CancelShowBesideOwner();
  if (activate_on_map_) {
    gtk_window_present(window);
  } else if (mode == ShowMode::Inactive) {
    ShowBesideOwner();
  } else {
    gtk_widget_show(window_);
  }
}

void GtkNativeWindow::ShowInactive() {
  GtkWindow* window = GTK_WINDOW(window_);
  shown_quietly_ = true;
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(window_);
  gtk_window_set_focus_on_map(window, TRUE);
}

void GtkNativeWindow::ShowBesideOwner() {
  GdkWindow* owner_window = owner_ != nullptr ? gtk_widget_get_window(owner_->window()) : nullptr;
  GdkFrameClock* clock = owner_window != nullptr && gdk_window_is_visible(owner_window)
                             ? gdk_window_get_frame_clock(owner_window)
                             : nullptr;
  if (clock == nullptr) {
    ShowInactive();
    return;
  }
  owner_clock_.reset(GDK_FRAME_CLOCK(g_object_ref(clock)));
  owner_painted_handler_ =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(OnOwnerPainted), this);
  owner_paint_late_source_ =
      g_timeout_add(kOwnerPaintWaitMs, G_SOURCE_FUNC(OnOwnerPaintLate), this);
}

void GtkNativeWindow::CancelShowBesideOwner() {
  if (owner_paint_late_source_ != 0) g_source_remove(owner_paint_late_source_);
  owner_paint_late_source_ = 0;
  if (!owner_clock_) return;
  g_signal_handler_disconnect(owner_clock_.get(), owner_painted_handler_);
  owner_clock_.reset();
  owner_painted_handler_ = 0;
}

void GtkNativeWindow::OnOwnerPainted(GtkNativeWindow* self) {
  self->CancelShowBesideOwner();
  self->ShowInactive();
}

gboolean GtkNativeWindow::OnOwnerPaintLate(GtkNativeWindow* self) {
  self->owner_paint_late_source_ = 0;  // removed by returning
  OnOwnerPainted(self);
  return G_SOURCE_REMOVE;
}

// Carries out what the reconciler answered. A changed rectangle is reported last: the report
// may destroy the window.
void GtkNativeWindow::Follow(GeometryAnswer answer) {
  if (answer.ask_again) ApplyGeometry(geometry_.Request());
  if (answer.changed) events_.SystemGeometry(*answer.changed);
}

void GtkNativeWindow::PageFullscreen(int unit, bool fullscreen) {
  if (fullscreen && screen_ == Screen::Normal) {
    screen_ = Screen::PageFullscreen;
    fullscreen_unit_ = unit;
    geometry_.PageFullscreen(true);
    if (settle_source_ != 0) g_source_remove(settle_source_);
    settle_source_ = 0;
    // The box alone fills the screen the window is on.
    GdkRectangle screen{};
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    gdk_monitor_get_geometry(
        gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window), &screen);
    GtkWidget* box = controls_[static_cast<size_t>(unit)];
    gtk_layout_move(GTK_LAYOUT(layout_), box, 0, 0);
    gtk_widget_set_size_request(box, screen.width, screen.height);
    events_.SystemPageFullscreen(true);
  } else if (!fullscreen && screen_ == Screen::PageFullscreen) {
    screen_ = Screen::Leaving;
    // The box goes back at once, so the page is laid out for it while the manager restores the
    // window.
    PlaceControl(unit, ShownControlRect(unit));
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if ((gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
      EndPageFullscreen();
      return;
    }
    // The manager's answer normally comes at once; should it never come, the window goes back
    // to its rectangle all the same.
    leave_source_ = g_timeout_add(2000, G_SOURCE_FUNC(OnLeaveTimeout), this);
  }
}

// The window is normal again: the box at its place, the window at its own rectangle.
void GtkNativeWindow::EndPageFullscreen() {
  if (screen_ != Screen::Leaving) return;
  screen_ = Screen::Normal;
  if (leave_source_ != 0) g_source_remove(leave_source_);
  leave_source_ = 0;
  SetControlRect(fullscreen_unit_, control_rects_[static_cast<size_t>(fullscreen_unit_)]);
  Follow(geometry_.PageFullscreen(false));
  events_.SystemPageFullscreen(false);
}

gboolean GtkNativeWindow::OnLeaveTimeout(GtkNativeWindow* self) {
  self->leave_source_ = 0;
  self->EndPageFullscreen();
  return G_SOURCE_REMOVE;
}

void GtkNativeWindow::LeavePageFullscreen() {
  if (screen_ == Screen::PageFullscreen) Browser(fullscreen_unit_).LeaveFullscreen();
}

gboolean GtkNativeWindow::OnSettleTimeout(GtkNativeWindow* self) {
  self->settle_source_ = 0;
  self->Follow(self->geometry_.Settle());
  return G_SOURCE_REMOVE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
  self->events_.SystemCloseRequested();
  return TRUE;  // the toolkit decides, and destroys the window itself
}

gboolean GtkNativeWindow::OnKey(GtkWidget*, GdkEventKey* event, GtkNativeWindow* self) {
  // Runs after the focused control has had the key: only what it left comes here.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  // A page's Esc counts only when the page had no use for it: the box decides.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->window_));
  if (focus != nullptr) {
    for (auto& box : self->browsers_) {
      if (box && box->HoldsPage(focus)) {
        box->EscapeReturned();
        return TRUE;
      }
    }
  }
  self->events_.SystemEscape();
  return TRUE;
}

// The manager's reports on the client window and its frame, read as X gives them (device
// pixels) before GTK scales them: the reconciler converts them, in one place. Some managers
// tell the client of a drag only when it ends; the frame itself moves all along.
GdkFilterReturn GtkNativeWindow::OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  if (e->type != ConfigureNotify || self->window_ == nullptr) return GDK_FILTER_CONTINUE;
  const XConfigureEvent& c = e->xconfigure;
  if (c.window != c.event) return GDK_FILTER_CONTINUE;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  if (gdk_window == nullptr) return GDK_FILTER_CONTINUE;
  if (c.window == GDK_WINDOW_XID(gdk_window)) {
    Rect client{c.x, c.y, c.width, c.height};
    if (!c.send_event) {
      // A real event's place is relative to the parent: where is that on the root window?
      GdkDisplay* display = gdk_window_get_display(gdk_window);
      ::Window child = 0;
      gdk_x11_display_error_trap_push(display);
      XTranslateCoordinates(GDK_DISPLAY_XDISPLAY(display), c.window,
                            GDK_WINDOW_XID(gdk_get_default_root_window()), 0, 0, &client.left,
                            &client.top, &child);
      gdk_x11_display_error_trap_pop_ignored(display);
    }
    self->Follow(self->geometry_.ClientConfigured(client));
  } else if (self->frame_ != 0 && c.window == self->frame_) {
    self->Follow(self->geometry_.FrameConfigured(
        Rect{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width}));
  }
  return GDK_FILTER_CONTINUE;
}

// Follows the frame the manager put around the window, if there is one.
void GtkNativeWindow::WatchFrame() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  frame_ = FindFrameWindow(gdk_window);
  if (frame_ == 0) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(display);
  XSelectInput(GDK_DISPLAY_XDISPLAY(display), frame_, StructureNotifyMask);
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean GtkNativeWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event,
                                        GtkNativeWindow* self) {
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
    self->EndPageFullscreen();
  }
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->geometry_.Minimized(self->minimized_);
  self->events_.SystemMinimized(self->minimized_);
  return FALSE;
}

gboolean GtkNativeWindow::OnProperty(GtkWidget*, GdkEventProperty* event, GtkNativeWindow* self) {
  if (event->atom == gdk_atom_intern_static_string("_NET_WM_STATE")) {
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    if (self->shown_quietly_ && HasWmState(gdk_window, "_NET_WM_STATE_DEMANDS_ATTENTION")) {
      // The window came back beside its owner as the program meant it to; it wants nothing.
      constexpr long kRemove = 0, kFromApplication = 1;
      SendToManager(gdk_window, "_NET_WM_STATE",
                    {kRemove,
                     static_cast<long>(gdk_x11_get_xatom_by_name_for_display(
                         gdk_window_get_display(gdk_window), "_NET_WM_STATE_DEMANDS_ATTENTION")),
                     0, kFromApplication, 0});
    }
    self->MaximizedChanged(ReadMaximized(gdk_window));
    return FALSE;
  }
  if (event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) return FALSE;
  // A fullscreen or maximized window has a frame of its own (or none); the one it had comes back
  // with the normal window.
  if (!self->Placeable()) return FALSE;
  auto extents = ReadFrameExtents(gtk_widget_get_window(self->window_));
  if (!extents) return FALSE;
  RememberExtents(self->resizable_, *extents);
  const int caption = self->CaptionHeight();
  const GeometryAnswer answer = self->geometry_.ExtentsChanged(*extents);
  const bool caption_changed = self->CaptionHeight() != caption;
  self->Follow(answer);
  // Some managers (KWin) tell the frame only once the window is shown: a window docked below
  // the caption then stood over it, and the outer rectangle, unchanged, reported nothing.
  if (self->resizable_ && caption_changed && !answer.changed) {
    self->events_.SystemFrameChanged();  // last: the report may destroy the window
    return FALSE;
  }
  self->KeepControlsWhole();  // last: the report may destroy the window
  return FALSE;
}

// A frame that changed after the toolkit sized the window may leave its controls cut: the window
// grows as the toolkit would have grown it, and says so.
void GtkNativeWindow::KeepControlsWhole() {
  if (resizable_ || !Placeable()) return;
  const Rect outer = geometry_.outer();
  const Size limited = LimitSize(Size{outer.width, outer.height});
  if (limited == Size{outer.width, outer.height}) return;
  const Rect grown{outer.left, outer.top, limited.width, limited.height};
  SetOuterRect(grown);
  events_.SystemGeometry(grown);
}

// openbox ties a window to its owner only if the owner is mapped when the tie is made; a window
// opened while its owner was hidden (the tool window beside the notice) would otherwise stay
// beneath the owner, behind it once the owner covers it (maximized). The tie is made again.
gboolean GtkNativeWindow::TieToOwner(GtkWidget* window, GdkEvent*, GtkWidget* owner) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkWindow* owner_window = gtk_widget_get_window(owner);
  if (gdk_window != nullptr && owner_window != nullptr) {
    gdk_window_set_transient_for(gdk_window, owner_window);
  }
  return FALSE;
}

gboolean GtkNativeWindow::OnMap(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
  // A manager may place a newly mapped window by its own rules, and it may have dropped a move
  // that came while it was taking the window over; GTK would not repeat a move it has already
  // asked for, so the toolkit's place is asked for again on the window itself.
  self->mapped_ = true;
  self->WatchFrame();
  GdkWindow* mapped_window = gtk_widget_get_window(self->window_);
  if (self->Placeable() && !ReadFrameExtents(mapped_window)) {
    // A manager that publishes no frame extents (weston's) still draws a frame: measure it, so
    // that the client area is what the outer size leaves inside it.
    if (auto measured = MeasureFrameExtents(mapped_window, self->frame_)) {
      RememberExtents(self->resizable_, *measured);
      self->Follow(self->geometry_.ExtentsChanged(*measured));
    }
  }
  if (std::exchange(self->activate_on_map_, false)) {
    // openbox gives no focus to a new window without a taskbar entry, even when asked to
    // activate it; the notice must take Esc at once, so it takes the focus itself.
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window), RevertToParent,
                   gdk_x11_display_get_user_time(display));
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  self->Follow(self->geometry_.Mapped());
  self->KeepControlsWhole();  // last: the report may destroy the window
  return FALSE;
}

void GtkNativeWindow::OnClicked(GtkWidget* widget, GtkNativeWindow* self) {
  self->events_.SystemClicked(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "xingmu-unit")));
}

}  // namespace xm
