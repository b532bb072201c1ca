#include "menu/page_menu.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "box/browser_box.h"
#include "gobject_ptr.h"

namespace xm {
namespace {

constexpr const char* kViewItems = "xingmu-menu-items";

std::vector<PageMenuProvider>& Providers() {
  static std::vector<PageMenuProvider> providers;
  return providers;
}

// The engine's own menu for what was clicked: which of its actions it offers, and whether each is
// enabled (cut is not without a selection, mute is not for a video without sound).
using EngineActions = std::map<WebKitContextMenuAction, bool>;

EngineActions ActionsOf(WebKitContextMenu* menu) {
  EngineActions actions;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    GAction* action = webkit_context_menu_item_get_gaction(item);
    actions[webkit_context_menu_item_get_stock_action(item)] =
        action == nullptr || g_action_get_enabled(action);
  }
  return actions;
}

// Adds the engine's action under our label when the engine offers it, with its state.
void AddOffered(PageMenu& menu, const EngineActions& offered, WebKitContextMenuAction action,
                const char* label) {
  if (auto it = offered.find(action); it != offered.end()) {
    menu.AddEngineAction(action, label, it->second);
  }
}

// An edit field: what applies there is enabled, the rest greyed, in the usual order.
void AddEditItems(PageMenu& menu, const EngineActions& offered) {
  const auto enabled = [&offered](WebKitContextMenuAction action) {
    auto it = offered.find(action);
    return it != offered.end() && it->second;
  };
  menu.StartGroup();
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切",
                       enabled(WEBKIT_CONTEXT_MENU_ACTION_CUT));
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制",
                       enabled(WEBKIT_CONTEXT_MENU_ACTION_COPY));
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴",
                       enabled(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  menu.StartGroup();
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选",
                       enabled(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
}

void AddMediaItems(PageMenu& menu, const PageMenuTarget& target, const EngineActions& offered) {
  menu.StartGroup();
  AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "播放");
  AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "暂停");
  // The engine tells nothing of whether the video is muted now: one item does both.
  AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, "静音/取消静音");
  AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "全屏");
  if (target.video) {
    AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
               "复制视频地址");
  } else {
    AddOffered(menu, offered, WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
               "复制音频地址");
  }
}

void AddPageItems(PageMenu& menu, const PageMenuTarget& target) {
  WebKitWebView* view = target.view;
  menu.StartGroup();
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "后退",
                       webkit_web_view_can_go_back(view));
  menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "前进",
                       webkit_web_view_can_go_forward(view));
  // Ours, not the engine's: the engine offers "stop" instead while the page loads, and a page that
  // hangs is reloaded in a new web process.
  std::shared_ptr<WebKitWebView> held(WEBKIT_WEB_VIEW(g_object_ref(view)), g_object_unref);
  menu.Add("刷新", [held] { ReloadPage(held.get(), false); });
  menu.StartGroup();
  menu.Add(
      "复制本页地址",
      [address = target.page_uri] {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), address.c_str(), -1);
      },
      !target.page_uri.empty());
}

PageMenuTarget TargetOf(WebKitWebView* view, WebKitHitTestResult* hit,
                        const EngineActions& offered) {
  PageMenuTarget target;
  target.view = view;
  const auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  target.page_uri = text(webkit_web_view_get_uri(view));
  if (webkit_hit_test_result_context_is_link(hit)) {
    target.link_uri = text(webkit_hit_test_result_get_link_uri(hit));
  }
  if (webkit_hit_test_result_context_is_media(hit)) {
    target.media_uri = text(webkit_hit_test_result_get_media_uri(hit));
    target.video = offered.contains(WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD) ||
                   offered.contains(WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN);
  }
  target.editable = webkit_hit_test_result_context_is_editable(hit);
  target.selection = webkit_hit_test_result_context_is_selection(hit);
  return target;
}

gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* engine_menu, GdkEvent*,
                       WebKitHitTestResult* hit, gpointer) {
  const EngineActions offered = ActionsOf(engine_menu);
  const PageMenuTarget target = TargetOf(view, hit, offered);
  webkit_context_menu_remove_all(engine_menu);
  PageMenu menu(engine_menu);
  if (target.editable) {
    AddEditItems(menu, offered);
  } else if (target.selection) {
    menu.StartGroup();
    menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制");
  }
  if (!target.link_uri.empty()) {
    menu.StartGroup();
    menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "打开链接");
    menu.AddEngineAction(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "复制链接地址");
  }
  if (!target.media_uri.empty()) AddMediaItems(menu, target, offered);
  if (target.OnPage()) AddPageItems(menu, target);
  if (auto* own = static_cast<PageMenuProvider*>(g_object_get_data(G_OBJECT(view), kViewItems))) {
    (*own)(target, menu);
  }
  for (const PageMenuProvider& provider : Providers()) provider(target, menu);
  return menu.empty();  // nothing to offer: no menu at all
}

void DeleteProvider(gpointer data) {
  std::unique_ptr<PageMenuProvider>(static_cast<PageMenuProvider*>(data));
}

void OnActivate(GSimpleAction*, GVariant*, gpointer data) {
  // The function may close the view and with it this menu: it runs on a copy.
  std::function<void()> chosen = *static_cast<std::function<void()>*>(data);
  chosen();
}

void DeleteChosen(gpointer data, GClosure*) {
  std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

}  // namespace

void PageMenu::Append(WebKitContextMenuItem* item) {
  if (group_pending_ && !empty()) {
    webkit_context_menu_append(menu_, webkit_context_menu_item_new_separator());
  }
  group_pending_ = false;
  webkit_context_menu_append(menu_, item);
}

bool PageMenu::empty() const {
  return webkit_context_menu_get_n_items(menu_) == 0;
}

namespace {

// The engine reads an underscore in a label as the mark of the item's access key: a label that
// holds text of a page's (a file's name) shows it doubled.
std::string Literal(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

void PageMenu::Add(std::string_view label, std::function<void()> chosen, bool enabled) {
  // The engine keeps a menu's actions by name: each needs one of its own.
  static unsigned serial = 0;
  const std::string name = "xingmu-item-" + std::to_string(++serial);
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
  g_simple_action_set_enabled(action.get(), enabled);
  auto data = std::make_unique<std::function<void()>>(std::move(chosen));
  g_signal_connect_data(action.get(), "activate", G_CALLBACK(OnActivate), data.release(),
                        DeleteChosen, G_CONNECT_DEFAULT);
  Append(webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), Literal(label).c_str(),
                                                   nullptr));
}

void PageMenu::AddEngineAction(WebKitContextMenuAction action, std::string_view label,
                               bool enabled) {
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_stock_action_with_label(action, std::string(label).c_str());
  if (!enabled) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(webkit_context_menu_item_get_gaction(item)), FALSE);
  }
  Append(item);
}

PageMenu PageMenu::AddSubmenu(std::string_view label) {
  GObjectPtr<WebKitContextMenu> submenu(webkit_context_menu_new());
  Append(webkit_context_menu_item_new_with_submenu(Literal(label).c_str(), submenu.get()));
  return PageMenu(submenu.get());  // the item holds it from here on
}

void AddPageMenuProvider(PageMenuProvider provider) {
  Providers().push_back(std::move(provider));
}

void SetViewMenuItems(WebKitWebView* view, PageMenuProvider items) {
  if (!items) {
    g_object_set_data(G_OBJECT(view), kViewItems, nullptr);
    return;
  }
  g_object_set_data_full(G_OBJECT(view), kViewItems,
                         std::make_unique<PageMenuProvider>(std::move(items)).release(),
                         DeleteProvider);
}

void ShowOwnPageMenu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
}

}  // namespace xm
