#include "box/page_input.h"

#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include "box/browser_box.h"
#include "zoom/page_zoom.h"

namespace xm {
namespace {

// The mouse's back and forward buttons.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

enum class Browse { Back, Forward, Reload, ReloadAll, ZoomIn, ZoomOut, ZoomReset };

void Run(WebKitWebView* view, Browse what) {
  switch (what) {
    case Browse::Back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      break;
    case Browse::Forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      break;
    case Browse::Reload:
      ReloadPage(view, false);
      break;
    case Browse::ReloadAll:
      ReloadPage(view, true);
      break;
    case Browse::ZoomIn:
      ChangeZoom(view, ZoomChange::In);
      break;
    case Browse::ZoomOut:
      ChangeZoom(view, ZoomChange::Out);
      break;
    case Browse::ZoomReset:
      ChangeZoom(view, ZoomChange::Reset);
      break;
  }
}

std::optional<Browse> BrowseKey(const GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  const bool others = (mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  switch (key) {
    case GDK_KEY_Back:
      return Browse::Back;
    case GDK_KEY_Forward:
      return Browse::Forward;
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
      return Browse::Reload;
    default:
      break;
  }
  if (mods == GDK_MOD1_MASK) {
    if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return Browse::Back;
    if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) return Browse::Forward;
    return std::nullopt;
  }
  if (others) return std::nullopt;
  if (key == GDK_KEY_F5 && (mods & GDK_SHIFT_MASK) == 0) {
    return ctrl ? Browse::ReloadAll : Browse::Reload;
  }
  if (!ctrl) return std::nullopt;
  switch (key) {
    case GDK_KEY_r:
      return (mods & GDK_SHIFT_MASK) != 0 ? Browse::ReloadAll : Browse::Reload;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return Browse::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return Browse::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return Browse::ZoomReset;
    default:
      return std::nullopt;
  }
}

gboolean OnKeyPress(GtkWidget* view, GdkEventKey* event, gpointer) {
  const std::optional<Browse> what = BrowseKey(event);
  if (!what) return FALSE;
  Run(WEBKIT_WEB_VIEW(view), *what);
  return TRUE;
}

// The back and forward buttons never reach the page: the engine would take them for a left
// click and follow a link under the pointer. They act on the press; the release goes too.
gboolean OnButton(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->button != kBackButton && event->button != kForwardButton) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    Run(WEBKIT_WEB_VIEW(view), event->button == kBackButton ? Browse::Back : Browse::Forward);
  }
  return TRUE;
}

// Smooth scrolling reports the wheel in fractions of a notch; a zoom step is one notch.
constexpr const char* kWheelData = "xingmu-zoom-wheel";

gboolean OnScroll(GtkWidget* view, GdkEventScroll* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK) return FALSE;
  double notches = 0;
  if (event->direction == GDK_SCROLL_UP) {
    notches = -1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    notches = 1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    // Kept in the view as thousandths, so that it needs no storage of its own.
    const double kept = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kWheelData)) / 1000.0;
    const double total = kept + event->delta_y;
    notches = std::trunc(total);
    g_object_set_data(G_OBJECT(view), kWheelData,
                      GINT_TO_POINTER(static_cast<int>((total - notches) * 1000)));
  }
  // The wheel turned away from the user (up) zooms in.
  for (; notches < 0; ++notches) Run(WEBKIT_WEB_VIEW(view), Browse::ZoomIn);
  for (; notches > 0; --notches) Run(WEBKIT_WEB_VIEW(view), Browse::ZoomOut);
  return TRUE;
}

}  // namespace

void TakeBrowsingInput(WebKitWebView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButton), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(OnButton), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(OnScroll), nullptr);
}

}  // namespace xm
