#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

// The menu a right click opens in a page: the program's own, in Chinese whatever the locale, in
// place of the engine's. It holds what applies to what was clicked: copy, cut, paste and select
// all in an edit field or on selected text; open and copy a link; play, mute, fullscreen and copy
// a video; and on the page itself back, forward, reload and copy the page's address. Then come the
// view's own items (the browser box adds the program's), then those of the modules that asked for
// a place in every menu.
//
// A module adds its items with a provider, once, before the first page is shown:
//
//   AddPageMenuProvider([](const PageMenuTarget& target, PageMenu& menu) {
//     if (target.OnPage()) menu.Add("在本站停用广告过滤", [view = target.view] { ... });
//   });
namespace xm {

// What the user right-clicked on. Addresses are UTF-8; an empty one is not there.
struct PageMenuTarget {
  WebKitWebView* view = nullptr;  // lives as long as the menu
  std::string page_uri;
  std::string link_uri;
  std::string media_uri;  // a video or a sound
  bool video = false;
  bool editable = false;
  bool selection = false;

  // Nothing in particular: the page itself.
  bool OnPage() const { return link_uri.empty() && media_uri.empty() && !editable && !selection; }
};

// One menu (or submenu) as it is built. Items go in the order they are added.
class PageMenu {
 public:
  explicit PageMenu(WebKitContextMenu* menu) : menu_(menu) {}

  // An item that runs `chosen` when the user picks it; a disabled one is shown greyed.
  void Add(std::string_view label, std::function<void()> chosen, bool enabled = true);
  // One of the engine's own actions under our label.
  void AddEngineAction(WebKitContextMenuAction action, std::string_view label, bool enabled = true);
  // A submenu; fill it through the menu returned.
  PageMenu AddSubmenu(std::string_view label);
  // The next item starts a group of its own, set off by a line.
  void StartGroup() { group_pending_ = true; }
  bool empty() const;

 private:
  void Append(WebKitContextMenuItem* item);

  WebKitContextMenu* menu_;
  bool group_pending_ = false;
};

using PageMenuProvider = std::function<void(const PageMenuTarget&, PageMenu&)>;

// Every page's menu gets the provider's items after the view's own, providers in the order added.
void AddPageMenuProvider(PageMenuProvider provider);

// The items only this view's menu gets, after the built-in ones; an empty provider takes them
// away.
void SetViewMenuItems(WebKitWebView* view, PageMenuProvider items);

// From now on a right click in the view shows our menu.
void ShowOwnPageMenu(WebKitWebView* view);

}  // namespace xm
