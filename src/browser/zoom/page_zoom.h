#pragma once

#include <webkit2/webkit2.h>

// The zoom of a view's page, as the user sets it with Ctrl and +, -, 0 or the wheel, and as they
// left it for each site: a page of a site they zoomed opens at that zoom again, in this run and the
// next. The sites' zooms are kept for the user in $XDG_CONFIG_HOME/xingmu-huibo/page-zoom.ini.
namespace xm {

// From now on the view takes the zoom of the site of each page it shows. `text_size` is the size
// of the view's text at the default zoom (1.0: the page's own).
void ZoomWithSite(WebKitWebView* view, double text_size);

enum class ZoomChange { In, Out, Reset };

// One step in or out, or back to the default (which forgets the site's zoom), for the view's page
// and every other view showing the same site.
void ChangeZoom(WebKitWebView* view, ZoomChange change);

}  // namespace xm
