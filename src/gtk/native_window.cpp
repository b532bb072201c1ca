#include "native_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

#include "control_style.h"

// Xlib's None would shadow the enumerators of the same name.
#undef None

namespace xm {

GtkNativeWindow::GtkNativeWindow(const WindowSpec& desc, std::span<const UnitState> units,
                                 Rect outer, GtkNativeWindow* owner, bool taskbar,
                                 WindowEvents& events)
    : events_(events),
      resizable_(desc.style.border == Border::Sizable || desc.style.border == Border::ToolSizable ||
                 desc.style.border == Border::SunkenSizable),
      outer_(outer) {
  const UnitSpec& self = desc.units[0];
  const WindowStyle& style = desc.style;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "xingmu");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, self.name, "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  // An empty caption must show no text; window managers print a placeholder for an empty name.
  const std::string caption = Cp936ToUtf8(units[0].text);
  gtk_window_set_title(window, caption.empty() ? " " : caption.c_str());
  gtk_window_set_resizable(window, resizable_);
  gtk_window_set_decorated(window, style.border != Border::None);
  gtk_window_set_deletable(window, style.control_box);
  gtk_window_set_skip_taskbar_hint(window, !taskbar);
  gtk_window_set_skip_pager_hint(window, !taskbar);
  gtk_window_set_keep_above(window, style.topmost);
  if (style.border == Border::ToolSizable || style.border == Border::ToolFixed) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (owner != nullptr) gtk_window_set_transient_for(window, GTK_WINDOW(owner->window()));
  gtk_widget_set_sensitive(window_, !units[0].disabled);

  layout_ = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  gtk_widget_show(layout_);
  controls_.resize(units.size(), nullptr);
  browsers_.resize(units.size());
  for (size_t i = 1; i < units.size(); ++i) {
    GtkWidget* control = MakeControl(static_cast<int>(i), desc.units[i], units[i]);
    controls_[i] = control;
    gtk_layout_put(GTK_LAYOUT(layout_), control, units[i].left, units[i].top);
    gtk_widget_set_size_request(control, units[i].width, units[i].height);
    gtk_widget_set_sensitive(control, !units[i].disabled);
    gtk_widget_set_visible(control, units[i].visible);
  }

  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(OnProperty), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(OnMap), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(OnUnmap), this);

  gdk_window_add_filter(nullptr, OnXEvent, this);
  gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  int functions = GDK_FUNC_CLOSE;
  if (resizable_) functions |= GDK_FUNC_RESIZE;
  if (style.movable) functions |= GDK_FUNC_MOVE;
  if (style.min_button) functions |= GDK_FUNC_MINIMIZE;
  if (style.max_button && resizable_) functions |= GDK_FUNC_MAXIMIZE;
  if (!style.control_box) functions &= ~GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
  if (!resizable_) {
    // The frame a manager draws depends on whether the window can be resized: say so first.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = outer.width;
    hints.min_height = hints.max_height = outer.height;
    gdk_window_set_geometry_hints(
        gdk_window, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (auto asked = RequestFrameExtents(gdk_window)) {
    extents_ = *asked;
    RememberExtents(resizable_, extents_);
  } else if (auto seen = LastExtents(resizable_)) {
    extents_ = *seen;
  }
  ApplyGeometry();
}

GtkNativeWindow::~GtkNativeWindow() {
  gdk_window_remove_filter(nullptr, OnXEvent, this);
  if (settle_source_ != 0) g_source_remove(settle_source_);
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  for (GtkWidget* control : controls_) {
    if (control != nullptr) g_signal_handlers_disconnect_by_data(control, this);
  }
  GtkWidget* window = window_;
  window_ = nullptr;
  gtk_widget_destroy(window);
  browsers_.clear();
}

GtkWidget* GtkNativeWindow::MakeControl(int unit, const UnitSpec& desc, const UnitState& state) {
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
      auto box = std::make_unique<BrowserBox>(state);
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

Rect GtkNativeWindow::OuterFromClient(int x, int y, int width, int height) const {
  return Rect{x - extents_.left, y - extents_.top, width + extents_.left + extents_.right,
              height + extents_.top + extents_.bottom};
}

void GtkNativeWindow::ApplyGeometry() {
  const int client_width = std::max(1, outer_.width - extents_.left - extents_.right);
  const int client_height = std::max(1, outer_.height - extents_.top - extents_.bottom);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_move(window, outer_.left, outer_.top);
  if (!resizable_) gtk_widget_set_size_request(layout_, client_width, client_height);
  gtk_window_resize(window, client_width, client_height);
  pending_.push_back(outer_);
  // If the manager adjusts a request instead of granting it, no confirmation ever matches; after
  // a short while the last reported rectangle counts.
  if (settle_source_ != 0) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add(250, G_SOURCE_FUNC(OnSettleTimeout), this);
}

void GtkNativeWindow::SetOuterRect(Rect outer) {
  outer_ = outer;
  reasserted_ = false;
  ApplyGeometry();
}

void GtkNativeWindow::SetControlRect(int unit, Rect rect) {
  GtkWidget* control = controls_[static_cast<size_t>(unit)];
  gtk_layout_move(GTK_LAYOUT(layout_), control, rect.left, rect.top);
  gtk_widget_set_size_request(control, rect.width, rect.height);
}

void GtkNativeWindow::Show(ShowMode mode) {
  GtkWindow* window = GTK_WINDOW(window_);
  ApplyGeometry();
  if (mode == ShowMode::Minimized) gtk_window_iconify(window);
  if (mode == ShowMode::Maximized) gtk_window_maximize(window);
  // A window the program shows is the active one, as the user expects of a newly opened window
  // (Esc closes the notice right away); some managers would leave the focus where it was.
  activate_on_map_ = mode != ShowMode::Minimized;
  if (activate_on_map_) {
    gtk_window_present(window);
  } else {
    gtk_widget_show(window_);
  }
}

void GtkNativeWindow::Settle() {
  pending_.clear();
  if (!managed_ || !seen_ || *seen_ == outer_) {
    reasserted_ = false;
    return;
  }
  if (!reasserted_) {
    // A manager that places a window while taking it over may overrule a move made meanwhile:
    // ask once more. If it keeps its own rectangle, that one stands.
    reasserted_ = true;
    ApplyGeometry();
    gdk_window_move(gtk_widget_get_window(window_), outer_.left, outer_.top);
    return;
  }
  reasserted_ = false;
  outer_ = *seen_;
  events_.SystemGeometry(outer_);
}

gboolean GtkNativeWindow::OnSettleTimeout(GtkNativeWindow* self) {
  self->settle_source_ = 0;
  self->Settle();
  return G_SOURCE_REMOVE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
  self->events_.SystemCloseRequested();
  return TRUE;  // the toolkit decides, and destroys the window itself
}

gboolean GtkNativeWindow::OnKey(GtkWidget*, GdkEventKey* event, GtkNativeWindow* self) {
  // Runs after the focused control has had the key: only what it left comes here.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  self->events_.SystemEscape();
  return TRUE;
}

gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure* event, GtkNativeWindow* self) {
  self->Reported(self->OuterFromClient(event->x, event->y, event->width, event->height));
  return FALSE;
}

// Some managers tell the client of a drag only when it ends; the frame itself moves all along.
GdkFilterReturn GtkNativeWindow::OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  if (e->type == ConfigureNotify && self->frame_ != 0 && e->xconfigure.window == self->frame_) {
    const XConfigureEvent& c = e->xconfigure;
    self->Reported(Rect{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width});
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

void GtkNativeWindow::Reported(Rect outer) {
  // Until the manager has mapped the window it may still place it by its own rules: nothing
  // reported before that is the window's place.
  if (!managed_) return;
  seen_ = outer;
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i] == outer) {
      // The answer to one of our own requests: the toolkit has counted it already.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i) + 1);
      return;
    }
  }
  if (!pending_.empty()) return;  // on the way to a requested rectangle
  if (outer != outer_) {
    outer_ = outer;
    events_.SystemGeometry(outer);
  }
}

gboolean GtkNativeWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event,
                                        GtkNativeWindow* self) {
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->events_.SystemMinimized(self->minimized_);
  return FALSE;
}

gboolean GtkNativeWindow::OnProperty(GtkWidget*, GdkEventProperty* event, GtkNativeWindow* self) {
  if (event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) return FALSE;
  auto extents = ReadFrameExtents(gtk_widget_get_window(self->window_));
  if (!extents || *extents == self->extents_) return FALSE;
  // The frame differs from what we sized for: keep the outer rectangle, fit the client to it.
  self->extents_ = *extents;
  RememberExtents(self->resizable_, *extents);
  self->ApplyGeometry();
  return FALSE;
}

gboolean GtkNativeWindow::OnMap(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
  // A manager may place a newly mapped window by its own rules, and it may have dropped a move
  // that came while it was taking the window over; GTK would not repeat a move it has already
  // asked for, so the toolkit's place is asked for again on the window itself.
  self->managed_ = true;
  self->seen_.reset();
  self->WatchFrame();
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
  self->ApplyGeometry();
  gdk_window_move(gtk_widget_get_window(self->window_), self->outer_.left, self->outer_.top);
  return FALSE;
}

void GtkNativeWindow::OnClicked(GtkWidget* widget, GtkNativeWindow* self) {
  self->events_.SystemClicked(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "xingmu-unit")));
}

}  // namespace xm
