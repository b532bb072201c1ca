"""What the end-to-end tests, the relay page tests, the benchmarks and scripts/run share.

Modules, one job each:
  xsession   a private X screen (Xvfb) with a window manager from a small table; also the command
             `python3 -m support.xsession` that scripts/run uses without a display
  program    a run of a program in a clean environment of its own (fresh HOME, XDG and state dirs)
  processes  process groups, the processes below a process, stopping all of them
  loopback   a loopback HTTP server that records every request it is asked
  layout     the windows' stored layouts: sizes, control boxes and the points to click
  waiting    polling and a log that a test can wait on
  keymap     binding a text's characters to keys for good, so that typing it cannot race a
             keymap change
And video_player.js, the video pages' player of the page video tests and benchmark: shaped like
the players of video sites (a pre-roll advertisement, then HLS, a file, DASH, or separate video
and audio files it streams itself).

Nothing here imports pytest: the benchmark and scripts/run use it as plain Python (tests/ on the
module path).
"""
