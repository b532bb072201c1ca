// Watches the media elements of one frame and reports what each plays to the program. Runs in a
// script world of the program's own, at the start of every frame: the page can neither see it nor
// change what it reports, and it sees only what the DOM holds.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.xingmuMedia;
  if (!handler) return;
  // Set by the program: media shorter than this many seconds is run through to its end (only in
  // the page the program loads out of sight to find its video, where advertisements play first).
  var RUN_THROUGH_SECONDS = Number('__RUN_THROUGH_SECONDS__') || 0;
  var REPORT_EVERY_MS = 1000;

  // A video that starts playing this soon after the user pressed a key or a button in the frame
  // was started by the user (a player may first fetch its stream).
  var GESTURE_MS = 5000;

  var encrypted = new WeakSet();
  var runThrough = new WeakSet();
  var lastReport = new WeakMap();
  var startedByUser = new WeakSet();
  var lastGesture = -Infinity;

  // Only what the user did: the page cannot fake a trusted event.
  ['pointerdown', 'keydown'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (event.isTrusted) lastGesture = Date.now();
    }, true);
  });

  function report(element) {
    lastReport.set(element, Date.now());
    var box = element.getBoundingClientRect();
    handler.postMessage({
      source: String(element.currentSrc || ''),
      duration: element.duration,
      position: element.currentTime,
      paused: element.paused,
      ended: element.ended,
      encrypted: encrypted.has(element) || Boolean(element.mediaKeys),
      width: box.width,
      height: box.height,
      muted: element.muted,
      loop: element.loop,
      controls: element.controls,
      autoplay: element.autoplay,
      gesture: startedByUser.has(element)
    });
  }

  // Elements that sit still (a player that waits for a click fires no event): told once the
  // frame has loaded. A few are enough to tell that the page has some.
  var MOST_REPORTED_AT_LOAD = 20;
  window.addEventListener('load', function () {
    var elements = document.querySelectorAll('video, audio');
    for (var i = 0; i < elements.length && i < MOST_REPORTED_AT_LOAD; ++i) report(elements[i]);
  });

  // Played out of sight, an advertisement only keeps the page's own video waiting.
  function runThroughIfShort(element) {
    var duration = element.duration;
    if (!(RUN_THROUGH_SECONDS > 0) || !isFinite(duration) || duration <= 0 ||
        duration >= RUN_THROUGH_SECONDS || runThrough.has(element)) {
      return;
    }
    runThrough.add(element);
    try {
      element.currentTime = Math.max(duration - 0.2, 0);
    } catch (e) {
      // Not seekable: it plays to its end.
    }
  }

  function isMedia(target) {
    return target instanceof HTMLMediaElement;
  }

  function onEvent(event) {
    var element = event.target;
    if (!isMedia(element)) return;
    if (event.type === 'encrypted') encrypted.add(element);
    if (event.type === 'play' && Date.now() - lastGesture < GESTURE_MS) startedByUser.add(element);
    if (event.type === 'playing') runThroughIfShort(element);
    if (event.type === 'timeupdate' &&
        Date.now() - (lastReport.get(element) || 0) < REPORT_EVERY_MS) {
      return;
    }
    report(element);
  }

  // Media events do not bubble: they are caught on their way down.
  ['loadedmetadata', 'durationchange', 'play', 'playing', 'pause', 'ended', 'emptied', 'timeupdate',
   'encrypted', 'waitingforkey'].forEach(function (type) {
    document.addEventListener(type, onEvent, true);
  });
})();
