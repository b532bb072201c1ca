#include "box/load_failure.h"

#include <gio/gio.h>

#include <string>

#include "box/error_page.h"

namespace xm {
namespace {

struct Wording {
  const char* heading;
  const char* detail;
};

Wording WordingFor(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::ServerNotFound:
      return {"找不到服务器", "找不到这个网址的服务器。请检查网址是否写对，以及网络是否连通。"};
    case LoadFailure::ConnectionRefused:
      return {"服务器拒绝连接", "服务器没有接受连接，它可能暂时没有运行。请稍后重试。"};
    case LoadFailure::TimedOut:
      return {"连接超时", "服务器很久没有回应。请检查网络，稍后重试。"};
    case LoadFailure::NoNetwork:
      return {"没有网络连接", "这台电脑现在连不上网络。请检查网线、无线网络或代理设置，然后重试。"};
    case LoadFailure::CertificateNotTrusted:
      return {
          "证书不可信",
          "这个网站的安全证书不可信，连接可能被人冒充或窃听。为了你的安全，本程序不打开这个网页。"};
    case LoadFailure::SecureConnectionFailed:
      return {"无法建立安全连接", "与这个网站建立加密连接时出错。请稍后重试。"};
    case LoadFailure::Other:
      break;
  }
  return {"无法打开这个网页", "加载这个网页时出错。请检查网址和网络，然后重试。"};
}

void ShowPage(WebKitWebView* view, LoadFailure failure, const char* uri) {
  const Wording words = WordingFor(failure);
  // Under the failed address: the page's own reload, and the box's, try that address again.
  ShowErrorPage(view, ErrorPageHtml(words.heading, words.detail, uri != nullptr ? uri : ""), uri);
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  const std::optional<LoadFailure> failure = ClassifyLoadError(error);
  if (!failure) return FALSE;
  ShowPage(view, *failure, uri);
  return TRUE;
}

gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                     gpointer) {
  // Handled here, so the load stays failed; no exception is ever allowed for the certificate.
  ShowPage(view, LoadFailure::CertificateNotTrusted, uri);
  return TRUE;
}

// Only our error page's script may send it: the handler lives in a script world of its own.
void OnRetry(WebKitUserContentManager*, WebKitJavascriptResult*, WebKitWebView* view) {
  webkit_web_view_reload(view);
}

// The world in which our error page's script runs and its message handler lives.
constexpr const char* kErrorPageWorld = "xingmu-error-page";
// Where our page, on its way to a view, has got to: the view's data under this name.
constexpr const char* kErrorPageState = "xingmu-error-page";
enum class ErrorPageState { None, Asked, Committed };

ErrorPageState StateOf(WebKitWebView* view) {
  return static_cast<ErrorPageState>(
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kErrorPageState)));
}

void SetState(WebKitWebView* view, ErrorPageState state) {
  g_object_set_data(G_OBJECT(view), kErrorPageState, GINT_TO_POINTER(static_cast<int>(state)));
}

// The script runs in our pages alone, not in every page (where it would cost each load a world of
// its own): once the load that ShowErrorPage began is done. (The failed load that our page stands
// in for ends after it was asked for, so its end does not count.) Should another load overtake
// ours, the script finds no button of ours and does nothing.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const ErrorPageState state = StateOf(view);
  if (event == WEBKIT_LOAD_COMMITTED && state == ErrorPageState::Asked) {
    SetState(view, ErrorPageState::Committed);
  } else if (event == WEBKIT_LOAD_FINISHED && state == ErrorPageState::Committed) {
    SetState(view, ErrorPageState::None);
    webkit_web_view_evaluate_javascript(view, ErrorPageScript(), -1, kErrorPageWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace

std::optional<LoadFailure> ClassifyLoadError(const GError* error) {
  if (error == nullptr) return LoadFailure::Other;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::ServerNotFound;
  if (error->domain == G_TLS_ERROR) return LoadFailure::SecureConnectionFailed;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::ServerNotFound;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::ConnectionRefused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::NoNetwork;
      default:
        break;
    }
  }
  return LoadFailure::Other;
}

void ShowOwnErrorPages(WebKitWebView* view) {
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-received::") + RetryMessage();
  g_signal_connect_object(content, signal.c_str(), G_CALLBACK(OnRetry), view, G_CONNECT_DEFAULT);
  webkit_user_content_manager_register_script_message_handler_in_world(content, RetryMessage(),
                                                                       kErrorPageWorld);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
}

void ShowErrorPage(WebKitWebView* view, const std::string& html, const char* address) {
  SetState(view, ErrorPageState::Asked);
  webkit_web_view_load_alternate_html(view, html.c_str(), address, nullptr);
}

}  // namespace xm
