#include "box/page_windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "box/browser_box.h"
#include "gobject_ptr.h"

namespace xm {
namespace {

constexpr const char* kUserActed = "xingmu-user-acted";
constexpr const char* kOpenerBox = "xingmu-opener-box";

// The size of a page's window that gave only one side, or none and will write the page itself.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr int kMinSide = 100;

// Windows that pages opened. They are not program windows: nothing waits for them, and they go
// when the program's window they stand over goes, or when the program ends.
std::vector<GtkWidget*>& PageWindows() {
  static std::vector<GtkWidget*> windows;
  return windows;
}

// A page may open a window of its own only in answer to a user's action, one window per action,
// as browsers allow it. The engine lets a script open windows only while it handles a user's
// click or key; the view also remembers whether the user clicked or typed into it since the
// last window it opened, so that one click cannot open a second window.
gboolean OnUserAction(GtkWidget* view, GdkEvent*, gpointer) {
  g_object_set_data(G_OBJECT(view), kUserActed, GINT_TO_POINTER(1));
  return FALSE;
}

bool TakeUserAction(WebKitWebView* view) {
  const bool acted = g_object_get_data(G_OBJECT(view), kUserActed) != nullptr;
  g_object_set_data(G_OBJECT(view), kUserActed, nullptr);
  return acted;
}

void FreeWeakRef(gpointer data) {
  std::unique_ptr<GWeakRef> ref(static_cast<GWeakRef*>(data));
  g_weak_ref_clear(ref.get());
}

// `view`'s page was opened from a page of the box `box`.
void RememberBox(WebKitWebView* view, WebKitWebView* box) {
  auto ref = std::make_unique<GWeakRef>();
  g_weak_ref_init(ref.get(), box);
  g_object_set_data_full(G_OBJECT(view), kOpenerBox, ref.release(), FreeWeakRef);
}

void LoadInBox(WebKitWebView* from, WebKitURIRequest* request) {
  WebKitWebView* box = BoxViewOf(from);
  webkit_web_view_load_request(box != nullptr ? box : from, request);
}

// A link or a form aimed at a new tab or window (target="_blank"): its page loads in the box, when
// the user clicked it. A script's own click on such a link (an ad in a frame, say) is refused as
// its windows are: it would take the box away from the page the user watches.
gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  GObjectPtr<WebKitURIRequest> request(
      WEBKIT_URI_REQUEST(g_object_ref(webkit_navigation_action_get_request(action))));
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && TakeUserAction(view)) {
    LoadInBox(view, request.get());
  }
  return TRUE;
}

// A window a script asked for (window.open), from the engine's "create" to its "ready-to-show".
// Whether the script gave a size shows only while the engine copies the window's features into the
// new view's properties, right after "create" returns: the geometry it sets then is the script's.
// Later the engine sets the window's frame, from the opener's where the script gave no size.
struct WindowRequest {
  GObjectPtr<WebKitWebView> view;  // ours until it is shown or dropped
  GObjectPtr<WebKitURIRequest> request;
  bool reading_features = true;
  int asked_width = 0;
  int asked_height = 0;
  bool dropped = false;  // its page goes to the box instead
};

std::vector<std::unique_ptr<WindowRequest>>& Requests() {
  static std::vector<std::unique_ptr<WindowRequest>> requests;
  return requests;
}

void Finish(WindowRequest* request) {
  auto& requests = Requests();
  requests.erase(std::remove_if(requests.begin(), requests.end(),
                                [request](const auto& r) { return r.get() == request; }),
                 requests.end());
}

void OnGeometry(WebKitWindowProperties* properties, GParamSpec*, WindowRequest* request) {
  if (!request->reading_features) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  request->asked_width = geometry.width;
  request->asked_height = geometry.height;
}

gboolean OnFeaturesRead(WindowRequest* request) {
  request->reading_features = false;
  return G_SOURCE_REMOVE;
}

// A dropped window's view loads nothing at all.
gboolean OnDroppedDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType, WindowRequest* request) {
  if (!request->dropped) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean OnDrop(WindowRequest* request) {
  Finish(request);  // the view goes with it
  return G_SOURCE_REMOVE;
}

void OnPageWindowGone(GtkWidget* window, gpointer) {
  auto& windows = PageWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

void OnTitleChanged(WebKitWebView* view, GParamSpec*, GtkWindow* window) {
  const char* title = webkit_web_view_get_title(view);
  // Window managers show a placeholder for an empty title.
  gtk_window_set_title(window, title != nullptr && *title != '\0' ? title : " ");
}

// Gives a window a client area of `width` x `height` (within the screen) and puts it, in a frame
// like its owner's, centred on the owner and whole on the owner's screen.
void PlaceOverOwner(GtkWindow* window, GtkWidget* owner, int width, int height) {
  GdkWindow* owner_window = owner != nullptr ? gtk_widget_get_window(owner) : nullptr;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = owner_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, owner_window)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  // The owner's frame, and around its client area the frame a window of the same kind gets.
  GdkRectangle outer = area;
  int frame_width = 0, frame_height = 0;
  if (owner_window != nullptr && gdk_window_is_visible(owner_window)) {
    gdk_window_get_frame_extents(owner_window, &outer);
    frame_width = outer.width - gdk_window_get_width(owner_window);
    frame_height = outer.height - gdk_window_get_height(owner_window);
  }
  width = std::clamp(width, kMinSide, std::max(kMinSide, area.width - frame_width));
  height = std::clamp(height, kMinSide, std::max(kMinSide, area.height - frame_height));
  const int outer_width = width + frame_width;
  const int outer_height = height + frame_height;
  int x = outer.x + (outer.width - outer_width) / 2;
  int y = outer.y + (outer.height - outer_height) / 2;
  x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - outer_width));
  y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - outer_height));
  gtk_window_set_default_size(window, width, height);
  // With the default gravity the manager puts the frame's corner there.
  gtk_window_move(window, x, y);
}

void ShowPageWindow(WindowRequest* request, WebKitWebView* box) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window), "EngineWindow", "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(window), " ");
  GtkWidget* owner = box != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(box)) : nullptr;
  if (owner != nullptr && !gtk_widget_is_toplevel(owner)) owner = nullptr;
  if (owner != nullptr) {
    // Above the program's window, minimized and closed with it, no button of its own.
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  const int width = request->asked_width > 0 ? request->asked_width : kDefaultWidth;
  const int height = request->asked_height > 0 ? request->asked_height : kDefaultHeight;
  PlaceOverOwner(GTK_WINDOW(window), owner, width, height);

  GtkWidget* view = GTK_WIDGET(request->view.get());
  gtk_container_add(GTK_CONTAINER(window), view);  // the window holds it from here on
  PageWindows().push_back(window);
  g_signal_connect(window, "destroy", G_CALLBACK(OnPageWindowGone), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitleChanged), window);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
}

void OnReadyToShow(WebKitWebView* view, WindowRequest* request) {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_window_properties(view), request);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnReadyToShow), request);
  WebKitWebView* box = BoxViewOf(view);
  const char* uri = webkit_uri_request_get_uri(request->request.get());
  // A window opened blank is one its script fills itself: it needs a window of its own.
  const bool blank = uri == nullptr || *uri == '\0' || g_str_equal(uri, "about:blank");
  if (request->asked_width > 0 || request->asked_height > 0 || blank || box == nullptr) {
    g_signal_handlers_disconnect_by_data(view, request);
    ShowPageWindow(request, box);
    Finish(request);
    return;
  }
  // Without a size, a new tab: its page goes to the box, and the view is dropped before it loads
  // anything. The engine starts that load only after this signal.
  request->dropped = true;
  webkit_web_view_load_request(box, request->request.get());
  g_idle_add(G_SOURCE_FUNC(OnDrop), request);
}

// A page asked for a window of its own: its view is made now, the window once the page says how
// it wants it.
GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer silent) {
  if (!webkit_navigation_action_is_user_gesture(action) || !TakeUserAction(view)) return nullptr;
  auto request = std::make_unique<WindowRequest>();
  request->request.reset(
      WEBKIT_URI_REQUEST(g_object_ref(webkit_navigation_action_get_request(action))));
  // Content of its own: a message its page sends (see load_failure.cpp) concerns it alone.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* page =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "website-policies",
                                   Policies(), "user-content-manager", content.get(), nullptr));
  request->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(page)));
  WebKitWebView* box = BoxViewOf(view);
  RememberBox(page, box != nullptr ? box : view);
  WindowRequest* r = request.get();
  g_signal_connect(page, "decide-policy", G_CALLBACK(OnDroppedDecidePolicy), r);
  SetUpView(page, 2, GPOINTER_TO_INT(silent) != 0);
  g_signal_connect(webkit_web_view_get_window_properties(page), "notify::geometry",
                   G_CALLBACK(OnGeometry), r);
  g_signal_connect(page, "ready-to-show", G_CALLBACK(OnReadyToShow), r);
  // Runs once the engine is back in the main loop, before any message from the new page.
  g_idle_add_full(G_PRIORITY_HIGH, G_SOURCE_FUNC(OnFeaturesRead), r, nullptr);
  Requests().push_back(std::move(request));
  return GTK_WIDGET(page);
}

}  // namespace

void OpenPageWindowsOurWay(WebKitWebView* view, bool silent) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnUserAction), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnUserAction), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), GINT_TO_POINTER(silent ? 1 : 0));
}

WebKitWebView* BoxViewOf(WebKitWebView* view) {
  if (BrowserBox::Of(view) != nullptr) return view;
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(view), kOpenerBox));
  if (ref == nullptr) return nullptr;
  GObjectPtr<GObject> box(G_OBJECT(g_weak_ref_get(ref)));
  return box ? WEBKIT_WEB_VIEW(box.get()) : nullptr;  // alive: the caller's page came from it
}

void ClosePageWindows() {
  std::vector<GtkWidget*> windows = PageWindows();
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

}  // namespace xm
