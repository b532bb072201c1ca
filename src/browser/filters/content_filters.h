#pragma once

#include <webkit2/webkit2.h>

// Ad filtering: the filter lists compiled in (data/filters) and the user's own rules
// ($XDG_CONFIG_HOME/xingmu-huibo/filters.txt), compiled once per user into
// $XDG_CACHE_HOME/xingmu-huibo/content-filters and put on every view the program makes. The
// engine applies them before a request leaves the machine.
namespace xm {

// Starts looking for the compiled lists; call it once, before the first view loads a page. When
// they are missing or out of date (the first start, new lists, a new engine, an edited rules
// file), pages go unfiltered until they have been compiled: by a process of its own, once the
// first page has loaded.
void StartContentFilters();

// Whether the first page may start loading: the compiled lists are on the views, or are known to
// be missing, or did not come within a short wait.
bool ContentFiltersSettled();

// Filters what `view` shows, following the user's per-site switch: a page of a site the user
// exempted is not filtered. For the views of the program's windows and of the windows pages open.
void FilterView(WebKitWebView* view);

// Filters everything shown by the views that use `manager`, with no per-site switch (a view the
// program keeps to itself, which never shows a page to the user).
void FilterContent(WebKitUserContentManager* manager);

// The per-site switch, for the page's menu: whether pages of the site `view` shows are filtered
// for this user; false for a page that is no site (the program's own pages).
bool SiteFiltered(WebKitWebView* view);
// Remembers it for the site `view` shows (from the next page on, in every view) and reloads the
// page, so that it takes effect at once. Does nothing for a page that is no site.
void SetSiteFiltered(WebKitWebView* view, bool filtered);

}  // namespace xm
