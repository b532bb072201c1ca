#include "filters/content_filters.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "box/box_notes.h"
#include "filters/filter_compiler.h"
#include "gobject_ptr.h"
#include "memory/memory_watch.h"
#include "menu/page_menu.h"
#include "filters/site_filter_switch.h"

namespace xm {
namespace {

// The first page waits at most this long for the compiled lists.
constexpr gint64 kSettleWaitUs = 300 * G_TIME_SPAN_MILLISECOND;
// A missing list is compiled once the first page has loaded, or this long after the start.
constexpr guint kCompileAtLatestSeconds = 10;
// A page whose web process crashes again this soon after it was loaded again with the lists is
// taken to be crashed by them: a corrupt list crashes it at its first request.
constexpr gint64 kCrashAgainWithinUs = 10 * G_TIME_SPAN_SECOND;
// The compiling process yields to everything else the user runs.
constexpr int kCompileNiceness = 10;

// A content manager the filters go on. `view` is set for the views that follow the per-site
// switch; both are weak.
struct Attached {
  WebKitUserContentManager* manager;
  WebKitWebView* view;
  bool on;                                     // filtering wanted for what the view shows
  std::array<bool, kFilterListCount> added{};  // which compiled lists are on the manager
  // When the view's page was last loaded again with the lists after its web process crashed (0:
  // never): a crash soon after that is put down to the lists.
  gint64 reloaded_after_crash = 0;
};

struct FilterUnref {
  void operator()(WebKitUserContentFilter* filter) const {
    webkit_user_content_filter_unref(filter);
  }
};
using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

struct State {
  bool started = false;
  gint64 started_at = 0;
  int lookups_pending = 0;
  bool settled = false;
  bool compile_due = false;
  bool given_up = false;  // the lists crashed a web process: none this run
  guint compile_timer = 0;
  GObjectPtr<WebKitUserContentFilterStore> store;
  FilterListSet lists;
  std::array<FilterPtr, kFilterListCount> filters;
  std::vector<Attached> attached;
};

State& S() {
  static State state;
  return state;
}

bool Filtered(const char* uri) {
  const std::string site = SiteOf(uri);
  return site.empty() || !SiteUnfiltered(site);
}

// ---- Putting the lists on content managers ----------------------------------------------------

void Sync(Attached& a) {
  for (std::size_t i = 0; i < kFilterListCount; ++i) {
    WebKitUserContentFilter* filter = S().filters[i].get();
    const bool want = a.on && filter != nullptr;
    if (want && !a.added[i]) {
      webkit_user_content_manager_add_filter(a.manager, filter);
    } else if (!want && a.added[i]) {
      webkit_user_content_manager_remove_filter_by_id(a.manager, S().lists.ids[i].c_str());
    }
    a.added[i] = want;
  }
}

void SyncAll() {
  for (Attached& a : S().attached) Sync(a);
}

Attached* Find(WebKitWebView* view) {
  for (Attached& a : S().attached) {
    if (a.view == view) return &a;
  }
  return nullptr;
}

void OnGone(gpointer, GObject* gone) {
  auto& attached = S().attached;
  attached.erase(std::remove_if(attached.begin(), attached.end(),
                                [gone](const Attached& a) {
                                  return G_OBJECT(a.manager) == gone || G_OBJECT(a.view) == gone;
                                }),
                 attached.end());
}

// ---- Looking up and compiling the lists -------------------------------------------------------

void StartCompile();
void OnDigestForStart(const std::string& digest);
void OnDigestAfterCompile(const std::string& digest);

// Reads the digest of the user's rules in a thread of GLib's pool (the file may be large: the
// windows never wait for it), then hands it to `done` on the main loop.
void WithRulesDigest(void (*done)(const std::string&)) {
  struct Done {
    void (*call)(const std::string&);
  };
  auto* task_done = g_new(Done, 1);
  task_done->call = done;
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Done*>(data);
        gchar* digest = static_cast<gchar*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        call->call(digest != nullptr ? digest : "");
        g_free(digest);
        g_free(call);
      },
      task_done);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
    g_task_return_pointer(t, g_strdup(UserRulesDigest().c_str()), g_free);
  });
  g_object_unref(task);
}

gboolean OnCompileTime(gpointer) {
  S().compile_timer = 0;
  StartCompile();
  return G_SOURCE_REMOVE;
}

bool AnyMissing() {
  return std::any_of(S().filters.begin(), S().filters.end(),
                     [](const FilterPtr& filter) { return !filter; });
}

void Settle() {
  State& s = S();
  s.settled = true;
  SyncAll();
  if (AnyMissing()) {
    s.compile_due = true;
    s.compile_timer = g_timeout_add_seconds(kCompileAtLatestSeconds, OnCompileTime, nullptr);
  }
}

void OnLookedUp(GObject* store, GAsyncResult* result, gpointer data) {
  const auto i = static_cast<std::size_t>(GPOINTER_TO_INT(data));
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  if (S().given_up && filter != nullptr) {
    webkit_user_content_filter_unref(filter);
    filter = nullptr;
  }
  S().filters[i].reset(filter);  // null when missing or unusable: compiled again
  if (S().settled) {
    SyncAll();
  } else if (--S().lookups_pending == 0) {
    Settle();
  }
}

void LookUp(std::size_t i) {
  webkit_user_content_filter_store_load(S().store.get(), S().lists.ids[i].c_str(), nullptr,
                                        OnLookedUp, GINT_TO_POINTER(static_cast<int>(i)));
}

void OnRemoved(GObject* store, GAsyncResult* result, gpointer) {
  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                 nullptr);
}

void RemoveAll() {
  for (const std::string& id : S().lists.ids) {
    webkit_user_content_filter_store_remove(S().store.get(), id.c_str(), nullptr, OnRemoved,
                                            nullptr);
  }
}

void OnCompilerDone(GObject* process, GAsyncResult* result, gpointer) {
  GSubprocess* compiler = G_SUBPROCESS(process);
  GObjectPtr<GSubprocess> owned(compiler);  // the reference StartCompile handed over
  g_subprocess_wait_finish(compiler, result, nullptr);
  State& s = S();
  if (s.given_up) {
    RemoveAll();  // compiled while the lists were being given up: out of the cache with the others
    return;
  }
  if (g_subprocess_get_if_signaled(compiler)) {
    ReportUnfiltered(std::string("编译过滤列表的进程意外结束（信号 ") +
                     std::to_string(g_subprocess_get_term_sig(compiler)) + "）");
  } else if (g_subprocess_get_exit_status(compiler) != 0) {
    MarkUnfilteredReported();  // it said why itself
  }
  // The compiling process read the user's rules anew: when they were edited since the start, it
  // compiled them as they are now, under other names.
  WithRulesDigest(OnDigestAfterCompile);
}

void OnDigestAfterCompile(const std::string& digest) {
  State& s = S();
  if (s.given_up) return;
  const FilterListSet now = FilterListsFor(digest);
  for (std::size_t i = 0; i < kFilterListCount; ++i) {
    if (s.filters[i]) continue;
    s.lists.ids[i] = now.ids[i];  // on no manager while missing
    LookUp(i);
  }
}

pid_t compiler_parent = 0;

// In the compiling process before it starts: it ends with the program and yields to it.
void PrepareCompiler(gpointer) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != compiler_parent) _exit(1);
  setpriority(PRIO_PROCESS, 0, kCompileNiceness);
}

void StartCompile() {
  State& s = S();
  if (!s.compile_due || s.given_up) return;
  s.compile_due = false;
  if (s.compile_timer != 0) {
    g_source_remove(s.compile_timer);
    s.compile_timer = 0;
  }
  // A cache that cannot take the compiled lists is not worth the compile.
  const char* store = s.lists.store.c_str();
  if (g_mkdir_with_parents(store, 0700) != 0 || g_access(store, W_OK) != 0) {
    const std::string why =
        std::string("无法写入缓存目录 ") + store + "（" + g_strerror(errno) + "）";
    ReportUnfiltered(why + "，不能保存编译好的过滤列表");
    SayInBoxes("广告过滤已关闭：" + why + "，不能保存编译好的过滤列表。");
    return;
  }
  compiler_parent = getpid();
  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  g_subprocess_launcher_set_child_setup(launcher.get(), PrepareCompiler, nullptr, nullptr);
  GError* error = nullptr;
  GSubprocess* compiler = g_subprocess_launcher_spawn(launcher.get(), &error, "/proc/self/exe",
                                                      kCompileFiltersArgument, nullptr);
  if (compiler == nullptr) {
    ReportUnfiltered(std::string("无法启动编译过滤列表的进程（") + error->message + "）");
    g_error_free(error);
    return;
  }
  g_subprocess_wait_async(compiler, nullptr, OnCompilerDone, nullptr);  // OnCompilerDone takes it
}

// ---- The views ----------------------------------------------------------------------------

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    StartCompile();
    return;
  }
  // The page's address as it starts, after each redirect and once committed: the switch must
  // be right before the new page asks for anything.
  Attached* a = Find(view);
  if (a == nullptr) return;
  const bool on = Filtered(webkit_web_view_get_uri(view));
  if (on != a->on) {
    a->on = on;
    Sync(*a);
  }
}

// A compiled list that is corrupt crashes the web process as soon as it looks a request up (every
// page, the program's own error page too), so a page that crashes once more right after it was
// loaded again with the lists is put down to them. A single crash (a page's own fault, a killed
// process) costs nothing: the page is loaded again, filtered as before. After a second one the
// lists are taken off every view and out of the cache, the page is loaded again unfiltered, the box
// says so, and the next start compiles them again.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  State& s = S();
  Attached* a = Find(view);
  // The memory watch stops a web process that takes too much: that is no crash of the lists.
  if (reason != WEBKIT_WEB_PROCESS_CRASHED || WebProcessStoppedForMemoryLately() || a == nullptr ||
      std::none_of(a->added.begin(), a->added.end(), [](bool added) { return added; })) {
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  const gint64 now = g_get_monotonic_time();
  if (a->reloaded_after_crash == 0 || now - a->reloaded_after_crash > kCrashAgainWithinUs) {
    if (uri == nullptr) return;
    a->reloaded_after_crash = now;
    g_signal_stop_emission_by_name(view, "web-process-terminated");
    const std::string again(uri);
    webkit_web_view_load_uri(view, again.c_str());
    return;
  }
  a->reloaded_after_crash = 0;
  ReportUnfiltered("网页进程接连崩溃，编译好的过滤列表可能已损坏：已删除，下次启动时重新编译");
  SayInBoxes(
      "广告过滤已关闭：网页在使用过滤列表时接连崩溃，过滤列表可能已损坏。"
      "本次运行不再过滤广告，下次启动时会重新编译过滤列表。");
  // Every list goes, also one that would not load and is being compiled again right now.
  s.given_up = true;
  for (FilterPtr& filter : s.filters) filter.reset();
  RemoveAll();
  SyncAll();
  // The box would show its "the page stopped" page; this page deserves another try.
  if (uri == nullptr) return;
  g_signal_stop_emission_by_name(view, "web-process-terminated");
  const std::string again(uri);
  webkit_web_view_load_uri(view, again.c_str());
}

// The page menu's switch for the site of the page: "在本站停用广告过滤" while its pages are
// filtered, "在本站启用广告过滤" once the user took it out.
void AddSiteSwitch(const PageMenuTarget& target, PageMenu& menu) {
  if (!target.OnPage() || SiteOf(target.page_uri.c_str()).empty()) return;
  const bool filtered = SiteFiltered(target.view);
  menu.StartGroup();
  menu.Add(filtered ? "在本站停用广告过滤" : "在本站启用广告过滤",
           [view = target.view, filtered] { SetSiteFiltered(view, !filtered); });
}

}  // namespace

void StartContentFilters() {
  State& s = S();
  if (s.started) return;
  s.started = true;
  s.started_at = g_get_monotonic_time();
  AddPageMenuProvider(AddSiteSwitch);

  WithRulesDigest(OnDigestForStart);
}

namespace {

void OnDigestForStart(const std::string& digest) {
  State& s = S();
  s.lists = FilterListsFor(digest);
  g_mkdir_with_parents(s.lists.store.c_str(), 0700);
  s.store.reset(webkit_user_content_filter_store_new(s.lists.store.c_str()));
  s.lookups_pending = static_cast<int>(kFilterListCount);
  for (std::size_t i = 0; i < kFilterListCount; ++i) LookUp(i);
}

}  // namespace

bool ContentFiltersSettled() {
  const State& s = S();
  return !s.started || s.settled || g_get_monotonic_time() - s.started_at > kSettleWaitUs;
}

void FilterView(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  S().attached.push_back({manager, view, Filtered(webkit_web_view_get_uri(view))});
  g_object_weak_ref(G_OBJECT(view), OnGone, nullptr);
  Sync(S().attached.back());
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  // Before the box's own handler, which it may stand in for.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
}

void FilterContent(WebKitUserContentManager* manager) {
  S().attached.push_back({manager, nullptr, true});
  g_object_weak_ref(G_OBJECT(manager), OnGone, nullptr);
  Sync(S().attached.back());
}

bool SiteFiltered(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return !SiteOf(uri).empty() && Filtered(uri);
}

void SetSiteFiltered(WebKitWebView* view, bool filtered) {
  const std::string site = SiteOf(webkit_web_view_get_uri(view));
  if (site.empty()) return;
  SetSiteUnfiltered(site, !filtered);
  for (Attached& a : S().attached) {
    if (a.view != nullptr && SiteOf(webkit_web_view_get_uri(a.view)) == site) {
      a.on = filtered;
      Sync(a);
    }
  }
  webkit_web_view_reload(view);
}

}  // namespace xm
