// A video page's player for the page video tests and benchmark, shaped like those of video sites
// (written for them, no site's code): an advertisement first where the page has one, then the
// page's own video. The page loads hls.js or Shaka Player itself where it needs them. Its settings
// are the JSON in #player-config:
//   ad: a file played first, to its end;
//   then one of: hls (a list, through hls.js), file, dash (a manifest, through Shaka Player, or
//   refused where it asks for protection and the browser has no such key system),
//   streams: {video, audio} (fragmented MP4 files it reads in byte ranges and feeds to the element
//   together, as large platforms do);
//   click: true to start only when the user presses the player's play button;
//   startAt: seconds into the page's own video that its viewer skips to as it starts.
(function () {
  'use strict';
  var config = JSON.parse(document.getElementById('player-config').textContent);
  var video = document.createElement('video');
  video.autoplay = true;
  video.playsInline = true;
  video.width = 480;
  video.height = 270;
  document.getElementById('player').appendChild(video);

  function say(text) {
    document.getElementById('state').textContent = text;
  }

  function playHls(list) {
    var hls = new window.Hls();
    hls.loadSource(list);
    hls.attachMedia(video);
    hls.on(window.Hls.Events.MANIFEST_PARSED, function () {
      video.play().catch(function () {});
    });
  }

  function playDash(manifest) {
    fetch(manifest).then(function (response) {
      return response.text();
    }).then(function (text) {
      if (text.indexOf('ContentProtection') >= 0) {
        if (!navigator.requestMediaKeySystemAccess) {
          say('no-key-system');
          return;
        }
        navigator.requestMediaKeySystemAccess('com.widevine.alpha', [{
          initDataTypes: ['cenc'],
          videoCapabilities: [{contentType: 'video/mp4; codecs="avc1.42c00a"'}]
        }]).then(function () {
          say('key-system');
        }, function () {
          say('key-system-refused');
        });
        return;
      }
      var player = new window.shaka.Player();
      player.attach(video).then(function () {
        return player.load(manifest);
      }).then(function () {
        video.play().catch(function () {});
      });
    });
  }

  // Each file is read in byte ranges, one after the other, into a buffer of its own.
  function playStreams(streams) {
    var source = new MediaSource();
    video.src = URL.createObjectURL(source);
    source.addEventListener('sourceopen', function () {
      [[streams.video, 'video/mp4; codecs="avc1.42E01E"'],
       [streams.audio, 'audio/mp4; codecs="mp4a.40.2"']].forEach(function (stream) {
        var buffer = source.addSourceBuffer(stream[1]);
        var offset = 0;
        function next() {
          var last = offset + 16383;
          fetch(stream[0], {headers: {Range: 'bytes=' + offset + '-' + last}}).then(function (r) {
            var total = Number((r.headers.get('Content-Range') || '').split('/')[1]);
            return r.arrayBuffer().then(function (bytes) {
              buffer.addEventListener('updateend', function done() {
                buffer.removeEventListener('updateend', done);
                offset += bytes.byteLength;
                if (offset < total) next();
              });
              buffer.appendBuffer(bytes);
            });
          });
        }
        next();
      });
      video.play().catch(function () {});
    });
  }

  function main() {
    say('main');
    if (config.startAt) {
      video.addEventListener('playing', function skip() {
        video.removeEventListener('playing', skip);
        video.currentTime = config.startAt;
      });
    }
    if (config.hls) {
      playHls(config.hls);
    } else if (config.file) {
      video.src = config.file;
      video.play().catch(function () {});
    } else if (config.dash) {
      playDash(config.dash);
    } else if (config.streams) {
      playStreams(config.streams);
    }
  }

  function start() {
    if (config.ad) {
      say('ad');
      video.src = config.ad;
      video.addEventListener('ended', function adEnded() {
        video.removeEventListener('ended', adEnded);
        video.removeAttribute('src');
        main();
      });
      video.play().catch(function () {});
    } else {
      main();
    }
  }

  if (config.click) {
    // Nothing before the user presses play, as many players do.
    say('waiting');
    var button = document.createElement('button');
    button.id = 'play';
    button.textContent = '播放';
    button.addEventListener('click', function () {
      button.remove();
      start();
    });
    document.getElementById('player').appendChild(button);
  } else {
    start();
  }
})();
