#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "backend.h"

namespace xm {

// What a window needs of the browser box it holds. The box itself lives in the layer above; the
// program hands the backend a maker of boxes (GtkBackendHooks), so that this layer knows no
// browser.
class BrowserControl {
 public:
  virtual ~BrowserControl() = default;

  // The box as a whole, as the window places it.
  virtual GtkWidget* widget() const = 0;
  // Whether `widget` is the box's page, that is, a key there went to the page first.
  virtual bool HoldsPage(GtkWidget* widget) const = 0;

  // The address shown and the one the program gives (code page 936).
  virtual std::string Url() const = 0;
  virtual void Navigate(std::string_view cp936) = 0;
  virtual void Command(BrowserCommandId command) = 0;

  // The program's own items in the box's menu: whether item i is offered now, and what choosing
  // it on the page or link at an address (code page 936) does.
  virtual void SetProgramMenu(std::span<const MenuItemDesc> items, std::function<bool(int)> shown,
                              std::function<void(int, std::string_view)> chosen) = 0;

  // `changed` runs when a page asks for the whole screen (true) and when it gives it back
  // (false); LeaveFullscreen asks the page that has it to give it back.
  virtual void OnFullscreen(std::function<void(bool)> changed) = 0;
  virtual void LeaveFullscreen() = 0;

  // `handler` runs, from the main loop, when Esc pressed in the page is due to the window's own
  // Esc rule; EscapeReturned tells the box of an Esc the page gave back.
  virtual void SetUnansweredEscapeHandler(std::function<void()> handler) = 0;
  virtual void EscapeReturned() = 0;
};

// Makes the browser box of a unit with these settings.
using MakeBrowserControl = std::function<std::unique_ptr<BrowserControl>(const UnitState&)>;

}  // namespace xm
