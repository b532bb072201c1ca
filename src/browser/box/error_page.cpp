#include "box/error_page.h"

namespace xm {
namespace {

// The button sits at a fixed place, above the address, which may be long and wrap.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>)html";
constexpr std::string_view kStyle = R"html(</title>
<style>
  html, body { margin: 0; background: #f3f3f3; color: #222; }
  body { font: 16px/1.6 "Noto Sans CJK SC", "Microsoft YaHei", sans-serif; }
  main { box-sizing: border-box; max-width: 46em; padding: 28px 40px; }
  h1 { font-size: 22px; line-height: 32px; height: 32px; margin: 0 0 8px; overflow: hidden; }
  p { margin: 0; }
  .detail { min-height: 52px; }
  #retry { font: inherit; width: 120px; height: 36px; margin: 12px 0 20px; }
  .address { color: #555; font-family: monospace; white-space: pre-wrap; word-break: break-all; }
</style>
</head>
<body>
<main>
<h1>)html";
constexpr std::string_view kDetail = R"html(</h1>
<p class="detail">)html";
// The button asks the program to load the failed address again: ErrorPageScript() wires it.
constexpr std::string_view kButton = R"html(</p>
<button id="retry" type="button" autofocus data-xingmu-retry>重试</button>
<p>网址：</p>
<p class="address">)html";
constexpr std::string_view kTail = R"html(</p>
</main>
</body>
</html>
)html";

}  // namespace

const char* RetryMessage() {
  return "xingmuRetry";
}

const char* ErrorPageScript() {
  // Only our page's button, and only the user's own click or key: a page that builds a button
  // like it and clicks it from its script gets nothing.
  return R"js((function () {
  var button = document.getElementById('retry');
  if (!button || !button.hasAttribute('data-xingmu-retry')) return;
  button.addEventListener('click', function (event) {
    if (event.isTrusted) window.webkit.messageHandlers.xingmuRetry.postMessage(null);
  });
})();)js";
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ErrorPageHtml(std::string_view heading, std::string_view detail,
                          std::string_view address) {
  std::string page;
  page.append(kHead).append(EscapeHtml(heading)).append(kStyle).append(EscapeHtml(heading));
  page.append(kDetail).append(EscapeHtml(detail)).append(kButton).append(EscapeHtml(address));
  page.append(kTail);
  return page;
}

}  // namespace xm
