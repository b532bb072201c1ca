"""An ad-heavy page for the ad filter tests: what the filter lists must keep out and what they must
let through, by the lists' generic patterns (paths that name no host, so they match the loopback
server) and by named ad and tracker hosts (tests/e2e/hosts points them at the loopback server)."""

from harness import _REPORT_SCRIPT, SERVER_PORT

# Named hosts of tests/e2e/hosts; the lists block the first two wherever they appear.
AD_HOSTS = ("pos.baidu.com", "cpro.baidustatic.com")
PLAIN_HOST = "static.video-site.test"

# (path, host or None for the page's own) of each request the page makes, by what it is.
BLOCKED = {
    "script": ("/content-ads.js", None),
    "image": ("/banners/728x90.png", None),
    "frame": ("/960x60.html", None),
    "pre-roll video": ("/videoads/preroll.mp4", None),
    "request": ("/ad?count=1", None),
    "script of an ad host": ("/s", AD_HOSTS[0]),
    "image of an ad host": ("/cpro/ui/c.gif", AD_HOSTS[1]),
}
# What the tracker list keeps out and the ad list does not: the statistics and logs of the video
# sites' own companies, by rules that name only the host (a rule with a path never matches an
# address with a port, as the loopback server's are).
TRACKERS = {
    "Baidu statistics script": ("/hm.js", "hm.baidu.com"),
    "Google Analytics image": ("/collect?v=1", "www.google-analytics.com"),
    "Alibaba log image": ("/v.gif", "log.mmstat.com"),
    "Tencent report request": ("/kvcollect?BossId=1", "btrace.qq.com"),
}
ALLOWED = {
    "script": ("/js/player.js", None),
    "image": ("/img/logo.png", None),
    "frame": ("/embed/comments.html", None),
    "video": ("/media/episode1.mp4", None),
    "request": ("/api/list?count=1", None),
    "script of another host": ("/player.js", PLAIN_HOST),
}


def _address(path: str, host) -> str:
    return f"http://{host}:{SERVER_PORT}{path}" if host else path


# Where the page's button that opens a window of its own (POPUP_PATH) is, in the main window.
POPUP_BUTTON_POINT = (5 + 150, 4 + 40)
POPUP_PATH = "/popup/"


def ad_page(title: str = "广告很多的视频站", groups=(BLOCKED, ALLOWED)) -> bytes:
    """The page: it asks for every address of `groups` (BLOCKED and ALLOWED), and reports (to
    /report) its address and size once loaded. Its button at the top left opens POPUP_PATH in a
    window of its own (a window with a size: one without would load in the box)."""
    tags = []
    for group in groups:
        for kind, (path, host) in group.items():
            address = _address(path, host)
            if "script" in kind:
                tags.append(f'<script src="{address}"></script>')
            elif "image" in kind:
                tags.append(f'<img src="{address}" width="40" height="20">')
            elif kind == "frame":
                tags.append(f'<iframe src="{address}" width="120" height="40"></iframe>')
            elif "video" in kind:
                tags.append(f'<video src="{address}" autoplay muted width="80"></video>')
            else:
                tags.append(f"<script>fetch('{address}').catch(function () {{}});</script>")
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<style>body{{background:#fff5b8;font:24px sans-serif}}</style>{_REPORT_SCRIPT}"
            f"</head><body><button style='position:fixed;left:0;top:0;width:300px;height:80px'"
            f" onclick=\"window.open('{POPUP_PATH}', 'ad', 'width=600,height=400')\">"
            f"打开新窗口</button>"
            f"<h1 style='margin-top:90px'>{title}</h1>{''.join(tags)}</body></html>").encode()


def asked(requests, path: str, host=None) -> bool:
    """Whether one of `requests` (the loopback server's) was for `path` on `host`."""
    want_path, _, want_query = path.partition("?")
    for r in requests:
        got_host = (r.headers.get("Host") or "").rpartition(":")[0]
        if r.path == want_path and (not want_query or r.query == want_query) and \
                (host is None or got_host == host):
            return True
    return False


def blocked_that_came(requests, blocked=BLOCKED) -> list[str]:
    return [kind for kind, (path, host) in blocked.items() if asked(requests, path, host)]


def allowed_that_did_not_come(requests) -> list[str]:
    return [kind for kind, (path, host) in ALLOWED.items() if not asked(requests, path, host)]
