// Tells the program when the page asks for encrypted media (EME). Runs in the page's own world,
// before the page's scripts, only in the page that the program loads out of sight to find its
// video. This engine has no encrypted media of its own; the page gets the answer that a browser
// without the key system gives.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.xingmuEncryptedMedia;
  if (!handler) return;
  var ask = handler.postMessage.bind(handler);
  var existing = navigator.requestMediaKeySystemAccess;

  function requestMediaKeySystemAccess(keySystem, configurations) {
    try {
      ask(String(keySystem));
    } catch (e) {
      // The program is gone; the page goes on.
    }
    if (typeof existing === 'function') return existing.call(navigator, keySystem, configurations);
    return Promise.reject(new DOMException('Unsupported keySystem or supportedConfigurations.',
                                           'NotSupportedError'));
  }

  Object.defineProperty(Navigator.prototype, 'requestMediaKeySystemAccess', {
    value: requestMediaKeySystemAccess,
    configurable: true,
    writable: true
  });
})();
