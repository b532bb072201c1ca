#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace xm {

// Why a page could not be loaded, as the user is told.
enum class LoadFailure {
  ServerNotFound,
  ConnectionRefused,
  TimedOut,
  NoNetwork,
  CertificateNotTrusted,
  SecureConnectionFailed,
  Other,
};

// What a failed load of a page means to the user; none for a load that was only stopped (the user
// went elsewhere, the page became a download), which needs no page of its own.
std::optional<LoadFailure> ClassifyLoadError(const GError* error);

// From now on, a page of `view` that cannot be loaded is replaced by our own page in Chinese, under
// the page's own address so that "重试" and the refresh button load it again. A certificate that
// is not trusted stops the load: no page offers a way past it.
void ShowOwnErrorPages(WebKitWebView* view);

// Shows our own page (ErrorPageHtml) in `view` under `address`, its "重试" reloading the view.
// The view must have been given ShowOwnErrorPages.
void ShowErrorPage(WebKitWebView* view, const std::string& html, const char* address);

}  // namespace xm
