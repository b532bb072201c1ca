"""A loopback HTTP server that records every request it is asked and answers through a function.

    server = RecordingServer("127.84.73.1", 38471, answer)   # port 0: any free port
    ... server.log.wait(lambda r: r.path == "/site1/", since, timeout) ...
    server.stop()

`answer(request)` returns a Reply. Requests are stamped with CLOCK_MONOTONIC as they arrive, so they
can be set against the stamps of other processes on the machine.
"""

import email.message
import http.server
import re
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from support.waiting import Log


@dataclass
class Request:
    method: str
    path: str
    query: str  # raw, as sent
    ns: int  # CLOCK_MONOTONIC on arrival
    params: dict = field(default_factory=dict)  # the query parsed, last value of each name
    headers: email.message.Message = field(default_factory=email.message.Message)

    @property
    def time(self) -> float:
        """Arrival in seconds, comparable with time.monotonic()."""
        return self.ns / 1e9


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = None
    headers: dict = field(default_factory=dict)
    # Writes the body in place of `body`, through the function it is given, as slowly as it likes;
    # the connection closes when it returns. A Content-Length in `headers` is sent as it is, so a
    # body may end short of it.
    stream: Optional[Callable[[Callable[[bytes], None]], None]] = None


NOT_FOUND = Reply(404, b"not found\n", "text/plain")


def byte_range_reply(data: bytes, content_type: str, request: Request) -> Reply:
    """`data` whole, or the part that the request's Range header asks for (206), or 416."""
    headers = {"Accept-Ranges": "bytes"}
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", (request.headers.get("Range") or "").strip())
    if not match or not (match.group(1) or match.group(2)):
        return Reply(200, data, content_type, headers)
    if match.group(1):
        start = int(match.group(1))
        end = int(match.group(2)) if match.group(2) else len(data) - 1
    else:
        start, end = max(len(data) - int(match.group(2)), 0), len(data) - 1
    end = min(end, len(data) - 1)
    if start > end:
        headers["Content-Range"] = f"bytes */{len(data)}"
        return Reply(416, b"", "text/plain", headers)
    headers["Content-Range"] = f"bytes {start}-{end}/{len(data)}"
    return Reply(206, data[start:end + 1], content_type, headers)


class RecordingServer:
    def __init__(self, host: str, port: int, answer: Callable[[Request], Reply]):
        """Serves on host:port (port 0: a free one) from a thread; OSError if it cannot bind."""
        self.log = Log()
        log = self.log

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self._handle(send_body=True)

            def do_HEAD(self):
                self._handle(send_body=False)

            def do_POST(self):  # a form's: what it sent is not kept
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self._handle(send_body=True)

            def _handle(self, send_body: bool) -> None:
                now = time.monotonic_ns()
                path, _, query = self.path.partition("?")
                params = {k: v[-1] for k, v in
                          urllib.parse.parse_qs(query, keep_blank_values=True).items()}
                request = Request(self.command, path, query, now, params, self.headers)
                log.add(request)
                self._send(answer(request), send_body)

            def _send(self, reply: Reply, send_body: bool) -> None:
                self.send_response(reply.status)
                if reply.content_type:
                    self.send_header("Content-Type", reply.content_type)
                self.send_header("Cache-Control", "no-store")
                for name, value in reply.headers.items():
                    self.send_header(name, value)
                if reply.status != 204 and "Content-Length" not in reply.headers:
                    self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                if not send_body or reply.status == 204:
                    return
                try:
                    if reply.stream is not None:
                        self.close_connection = True
                        reply.stream(self._write_now)
                    elif reply.body:
                        self.wfile.write(reply.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def _write_now(self, data: bytes) -> None:
                self.wfile.write(data)
                self.wfile.flush()

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        self._httpd.daemon_threads = True
        self.host, self.port = host, self._httpd.server_address[1]
        self.url = f"http://{host}:{self.port}"
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def stop(self) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
