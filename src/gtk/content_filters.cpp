#include "content_filters.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter_lists.h"
#include "filter_rules.h"
#include "gobject_ptr.h"
#include "memory_watch.h"
#include "page_menu.h"
#include "site_filter_switch.h"
#include "user_filter_rules.h"

namespace xm {
namespace {

constexpr const char* kDirectoryName = "xingmu-huibo";
constexpr const char* kStoreDirectory = "content-filters";
constexpr const char* kRulesFile = "filters.txt";
// Changes whenever the program writes other engine rules for the same lists and user's rules.
constexpr const char* kRulesFormat = "1";
// The first page waits at most this long for the compiled lists.
constexpr gint64 kSettleWaitUs = 300 * G_TIME_SPAN_MILLISECOND;
// A missing list is compiled once the first page has loaded, or this long after the start.
constexpr guint kCompileAtLatestSeconds = 10;

// The program's own pages (the relay page and what it plays, which the user asked for by its
// address) are never filtered, nor is anything of its own scheme.
constexpr const char* kOwnSchemeRule =
    R"({"trigger":{"url-filter":"^xingmu:"},"action":{"type":"ignore-previous-rules"}})";
constexpr const char* kOwnPagesRule = R"({"trigger":{"url-filter":".*","if-top-url":["^xingmu:"]},)"
                                      R"("action":{"type":"ignore-previous-rules"}})";

struct ListSource {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
  EngineList list;
};

const std::array<ListSource, 2> kLists = {{
    {"resources", xm_filter_resources_gz, xm_filter_resources_gz_end, kResourceList},
    {"pages", xm_filter_pages_gz, xm_filter_pages_gz_end, kPageList},
}};

// A content manager the filters go on. `view` is set for the views that follow the per-site
// switch; both are weak.
struct Attached {
  WebKitUserContentManager* manager;
  WebKitWebView* view;
  bool on;                      // filtering wanted for what the view shows
  std::array<bool, 2> added{};  // which compiled lists are on the manager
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
  std::array<bool, 2> compile_tried{};
  bool reported = false;
  bool given_up = false;  // the lists crashed a web process: none this run
  guint compile_timer = 0;
  GObjectPtr<WebKitUserContentFilterStore> store;
  std::array<std::string, 2> ids;
  std::array<std::string, 2> own_items;  // the user's and the program's rules, per list
  std::array<FilterPtr, 2> filters;
  std::vector<Attached> attached;
};

State& S() {
  static State state;
  return state;
}

std::string UserPath(const char* base, const char* name) {
  char* path = g_build_filename(base, kDirectoryName, name, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// A failure that costs the user the filtering: said once a run.
void Report(const std::string& what) {
  if (S().reported) return;
  S().reported = true;
  std::fprintf(stderr, "xingmu-huibo: 广告过滤：%s；网页暂不过滤\n", what.c_str());
}

std::string Sha256(std::string_view text) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string result(hex);
  g_free(hex);
  return result;
}

bool Filtered(const char* uri) {
  const std::string site = SiteOf(uri);
  return site.empty() || !SiteUnfiltered(site);
}

// ---- Putting the lists on content managers ----------------------------------------------------

void Sync(Attached& a) {
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    WebKitUserContentFilter* filter = S().filters[i].get();
    const bool want = a.on && filter != nullptr;
    if (want && !a.added[i]) {
      webkit_user_content_manager_add_filter(a.manager, filter);
    } else if (!want && a.added[i]) {
      webkit_user_content_manager_remove_filter_by_id(a.manager, S().ids[i].c_str());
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

gboolean OnCompileTime(gpointer) {
  S().compile_timer = 0;
  StartCompile();
  return G_SOURCE_REMOVE;
}

void Settle() {
  State& s = S();
  s.settled = true;
  SyncAll();
  const bool missing =
      std::any_of(s.filters.begin(), s.filters.end(), [](const auto& filter) { return !filter; });
  if (missing) {
    s.compile_due = true;
    s.compile_timer = g_timeout_add_seconds(kCompileAtLatestSeconds, OnCompileTime, nullptr);
  }
}

void OnLookedUp(GObject* store, GAsyncResult* result, gpointer data) {
  const auto i = static_cast<std::size_t>(GPOINTER_TO_INT(data));
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  S().filters[i].reset(filter);  // null when missing or unusable: compiled again
  if (--S().lookups_pending == 0) Settle();
}

void CompileNext();

void OnRemoved(GObject* store, GAsyncResult* result, gpointer) {
  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                 nullptr);
}

void OnCompiled(GObject* store, GAsyncResult* result, gpointer data) {
  const auto i = static_cast<std::size_t>(GPOINTER_TO_INT(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter == nullptr) {
    Report(std::string("无法编译过滤列表 ") + kLists[i].name + "（" + error->message + "）");
    g_error_free(error);
  } else if (S().given_up) {
    // Compiled while the lists were being given up: out of the cache with the others.
    webkit_user_content_filter_unref(filter);
    webkit_user_content_filter_store_remove(S().store.get(), S().ids[i].c_str(), nullptr,
                                            OnRemoved, nullptr);
    return;
  } else {
    S().filters[i].reset(filter);
    SyncAll();
  }
  CompileNext();
}

// Frees a std::string handed to GBytes.
void FreeString(gpointer text) {
  std::unique_ptr<std::string> owned(static_cast<std::string*>(text));
}

// The list's rules followed by the user's and the program's own.
GBytes* WithOwnRules(std::string_view list, const std::string& own) {
  const std::size_t close = list.rfind(']');
  const std::size_t open = list.find('[');
  if (close == std::string_view::npos || open == std::string_view::npos || close < open) {
    return nullptr;
  }
  auto text = std::make_unique<std::string>();
  text->reserve(close + own.size() + 8);
  text->append(list.substr(0, close));
  const bool has_rules = list.substr(open + 1, close - open - 1).find('{') != std::string::npos;
  if (has_rules) text->append(",\n");
  text->append(own);
  text->append("\n]\n");
  const std::size_t size = text->size();
  const char* bytes = text->data();
  return g_bytes_new_with_free_func(bytes, size, FreeString, text.release());
}

void OnUnpacked(GObject* stream, GAsyncResult* result, gpointer data) {
  const auto i = static_cast<std::size_t>(GPOINTER_TO_INT(data));
  GObjectPtr<GOutputStream> out(G_OUTPUT_STREAM(stream));  // the reference Unpack handed over
  GError* error = nullptr;
  if (g_output_stream_splice_finish(out.get(), result, &error) < 0) {
    Report(std::string("无法解压过滤列表 ") + kLists[i].name + "（" + error->message + "）");
    g_error_free(error);
    CompileNext();
    return;
  }
  GBytes* unpacked = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out.get()));
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(unpacked, &size));
  GBytes* source = WithOwnRules(std::string_view(text, size), S().own_items[i]);
  g_bytes_unref(unpacked);
  if (source == nullptr) {
    Report(std::string("过滤列表 ") + kLists[i].name + " 已损坏");
    CompileNext();
    return;
  }
  webkit_user_content_filter_store_save(S().store.get(), S().ids[i].c_str(), source, nullptr,
                                        OnCompiled, data);
  g_bytes_unref(source);
}

// Unpacks the list compiled in, off the main loop's way (the streams work in steps).
void Unpack(std::size_t i) {
  const ListSource& list = kLists[i];
  GObjectPtr<GInputStream> packed(g_memory_input_stream_new_from_data(
      list.begin, static_cast<gssize>(list.end - list.begin), nullptr));
  GObjectPtr<GConverter> gunzip(
      G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP)));
  GObjectPtr<GInputStream> in(g_converter_input_stream_new(packed.get(), gunzip.get()));
  GOutputStream* out = g_memory_output_stream_new_resizable();  // OnUnpacked takes it
  g_output_stream_splice_async(
      out, in.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_LOW, nullptr, OnUnpacked, GINT_TO_POINTER(static_cast<int>(i)));
}

void OnIdentifiers(GObject* store, GAsyncResult* result, gpointer) {
  gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result);
  if (ids == nullptr) return;
  for (gchar** id = ids; *id != nullptr; ++id) {
    const std::string name(*id);
    if (std::find(S().ids.begin(), S().ids.end(), name) == S().ids.end()) {
      webkit_user_content_filter_store_remove(S().store.get(), *id, nullptr, OnRemoved, nullptr);
    }
  }
  g_strfreev(ids);
}

// Compiles the next missing list; once none is missing, removes the lists of earlier versions.
void CompileNext() {
  State& s = S();
  if (s.given_up) return;
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    if (!s.filters[i] && !s.compile_tried[i]) {
      s.compile_tried[i] = true;  // a list that failed is tried again at the next start
      Unpack(i);
      return;
    }
  }
  webkit_user_content_filter_store_fetch_identifiers(s.store.get(), nullptr, OnIdentifiers,
                                                     nullptr);
}

void StartCompile() {
  State& s = S();
  if (!s.compile_due) return;
  s.compile_due = false;
  if (s.compile_timer != 0) {
    g_source_remove(s.compile_timer);
    s.compile_timer = 0;
  }
  // A cache that cannot take the compiled lists is not worth the compile.
  const char* store = webkit_user_content_filter_store_get_path(s.store.get());
  if (g_mkdir_with_parents(store, 0700) != 0 || g_access(store, W_OK) != 0) {
    Report(std::string("无法写入缓存目录 ") + store + "（" + g_strerror(errno) +
           "），不能保存编译好的过滤列表");
    return;
  }
  CompileNext();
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
// page, the program's own error page too). When a filtered view's web process crashes, the lists
// are taken off every view and out of the cache for good measure, the page is loaded again
// unfiltered, and the next start compiles them again: a crash of other causes costs no more than
// that.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  State& s = S();
  Attached* a = Find(view);
  // The memory watch stops a web process that takes too much: that is no crash of the lists.
  if (reason != WEBKIT_WEB_PROCESS_CRASHED || WebProcessStoppedForMemoryLately() || a == nullptr ||
      std::none_of(a->added.begin(), a->added.end(), [](bool added) { return added; })) {
    return;
  }
  Report("网页进程崩溃了，编译好的过滤列表可能已损坏：已删除，下次启动时重新编译");
  // Every list goes, also one that would not load and is being compiled again right now.
  s.given_up = true;
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    s.filters[i].reset();
    webkit_user_content_filter_store_remove(s.store.get(), s.ids[i].c_str(), nullptr, OnRemoved,
                                            nullptr);
  }
  SyncAll();
  // The box would show its "the page stopped" page; this page deserves another try.
  const char* uri = webkit_web_view_get_uri(view);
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

  FilterListBuilder builder;
  gchar* text = nullptr;
  gsize size = 0;
  const std::string rules_path = UserPath(g_get_user_config_dir(), kRulesFile);
  if (g_file_get_contents(rules_path.c_str(), &text, &size, nullptr)) {
    for (const UnusableLine& line : AddUserRules(std::string_view(text, size), builder)) {
      std::fprintf(stderr, "xingmu-huibo: %s 第 %zu 行不能用，已跳过（%s）：%s\n",
                   rules_path.c_str(), line.number, line.why.c_str(), line.text.c_str());
    }
    g_free(text);
  }
  builder.AddLast({kOwnSchemeRule, kBothLists});
  builder.AddLast({kOwnPagesRule, kBothLists});

  const std::string engine = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    s.own_items[i] = builder.BuildItems(kLists[i].list);
    const std::string hash = Sha256(std::string(kFilterListsHash) + "\n" + kRulesFormat + "\n" +
                                    engine + "\n" + s.own_items[i]);
    s.ids[i] = "xm-" + hash.substr(0, 16) + "-" + kLists[i].name;
  }

  const std::string store = UserPath(g_get_user_cache_dir(), kStoreDirectory);
  g_mkdir_with_parents(store.c_str(), 0700);
  s.store.reset(webkit_user_content_filter_store_new(store.c_str()));
  s.lookups_pending = static_cast<int>(kLists.size());
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    webkit_user_content_filter_store_load(s.store.get(), s.ids[i].c_str(), nullptr, OnLookedUp,
                                          GINT_TO_POINTER(static_cast<int>(i)));
  }
}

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
