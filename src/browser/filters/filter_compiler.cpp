#include "filters/filter_compiler.h"

#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "files/file_descriptor.h"
#include "filter_lists.h"
#include "filters/filter_rules.h"
#include "filters/user_filter_rules.h"
#include "gobject_ptr.h"
#include "text/terminal_text.h"

namespace xm {
namespace {

constexpr const char* kDirectoryName = "xingmu-huibo";
constexpr const char* kStoreDirectory = "content-filters";
constexpr const char* kRulesFile = "filters.txt";
// Changes whenever the program writes other engine rules for the same lists and user's rules.
constexpr const char* kRulesFormat = "3";
// Taken by the process that compiles this user's lists, in the cache folder: one compile at a time.
constexpr const char* kCompileLock = "content-filters.lock";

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
};

const std::array<ListSource, kFilterListCount> kLists = {{
    {"ads", xm_filter_ads_gz, xm_filter_ads_gz_end},
    {"trackers", xm_filter_trackers_gz, xm_filter_trackers_gz_end},
}};

bool reported = false;

std::string UserPath(const char* base, const char* name) {
  char* path = g_build_filename(base, kDirectoryName, name, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

std::string Sha256(std::string_view text) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string result(hex);
  g_free(hex);
  return result;
}

std::string RulesPath() {
  return UserPath(g_get_user_config_dir(), kRulesFile);
}

// The user's rules file as it is now: its text (up to the limit) and the digest of the whole
// file; an empty digest when there is none.
struct RulesFile {
  std::string text;
  std::string digest;
  bool cut = false;
};

RulesFile ReadRulesFile(bool keep_text) {
  RulesFile file;
  FILE* in = std::fopen(RulesPath().c_str(), "rbe");
  if (in == nullptr) return file;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<char> buffer(1 << 16);
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.data()), read);
    if (keep_text && file.text.size() <= kUserRulesLimitBytes)
      file.text.append(buffer.data(), read);
  }
  std::fclose(in);
  file.digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  if (keep_text) {
    const std::string_view kept = UserRulesWithinLimit(file.text);
    file.cut = kept.size() < file.text.size();
    file.text.resize(kept.size());
  }
  return file;
}

// The user's and the program's own rules; a line that cannot be used is named on stderr.
FilterListBuilder OwnRules(const RulesFile& file) {
  FilterListBuilder builder;
  const std::string path = EscapedForTerminal(RulesPath());
  for (const UnusableLine& line : AddUserRules(file.text, builder)) {
    std::fprintf(stderr, "xingmu-huibo: %s 第 %zu 行不能用，已跳过（%s）：%s\n", path.c_str(),
                 line.number, EscapedForTerminal(line.why).c_str(),
                 EscapedForTerminal(line.text).c_str());
  }
  if (file.cut) {
    std::fprintf(stderr, "xingmu-huibo: %s 超过 %zu KiB，只用了前面的规则，其余的已跳过\n",
                 path.c_str(), kUserRulesLimitBytes >> 10);
  }
  builder.AddLast(kOwnSchemeRule);
  builder.AddLast(kOwnPagesRule);
  return builder;
}

// ---- The compiling process ----------------------------------------------------------------

// Runs the main loop until the call `start` makes has finished, and hands over its result.
template <typename Start>
GObjectPtr<GAsyncResult> Await(Start start) {
  struct Waiting {
    GMainLoop* loop;
    GAsyncResult* result;
  } waiting{g_main_loop_new(nullptr, FALSE), nullptr};
  start(
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        w->result = G_ASYNC_RESULT(g_object_ref(result));
        g_main_loop_quit(w->loop);
      },
      &waiting);
  g_main_loop_run(waiting.loop);
  g_main_loop_unref(waiting.loop);
  return GObjectPtr<GAsyncResult>(waiting.result);
}

std::string TakeMessage(GError* error) {
  std::string message(error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return message;
}

// Frees a std::string handed to GBytes.
void FreeString(gpointer text) {
  std::unique_ptr<std::string> owned(static_cast<std::string*>(text));
}

// The list's rules with `own` joined in; null when the list is no list of ours.
GBytes* WithOwnRules(std::string_view list, const FilterListBuilder& own) {
  auto text = std::make_unique<std::string>(own.JoinedTo(list));
  if (text->empty()) return nullptr;
  const std::size_t size = text->size();
  const char* bytes = text->data();
  return g_bytes_new_with_free_func(bytes, size, FreeString, text.release());
}

// The list compiled in, unpacked; null (and `why` set) when it cannot be.
GBytes* Unpacked(const ListSource& list, std::string& why) {
  GObjectPtr<GInputStream> packed(g_memory_input_stream_new_from_data(
      list.begin, static_cast<gssize>(list.end - list.begin), nullptr));
  GObjectPtr<GConverter> gunzip(
      G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP)));
  GObjectPtr<GInputStream> in(g_converter_input_stream_new(packed.get(), gunzip.get()));
  GObjectPtr<GOutputStream> out(g_memory_output_stream_new_resizable());
  GError* error = nullptr;
  if (g_output_stream_splice(
          out.get(), in.get(),
          static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
          nullptr, &error) < 0) {
    why = TakeMessage(error);
    return nullptr;
  }
  return g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out.get()));
}

bool Loads(WebKitUserContentFilterStore* store, const std::string& id) {
  GObjectPtr<GAsyncResult> result = Await([&](GAsyncReadyCallback done, gpointer data) {
    webkit_user_content_filter_store_load(store, id.c_str(), nullptr, done, data);
  });
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(store, result.get(), nullptr);
  if (filter == nullptr) return false;
  webkit_user_content_filter_unref(filter);
  return true;
}

bool Compile(WebKitUserContentFilterStore* store, std::size_t i, const std::string& id,
             const FilterListBuilder& own) {
  std::string why;
  GBytes* unpacked = Unpacked(kLists[i], why);
  if (unpacked == nullptr) {
    ReportUnfiltered(std::string("无法解压过滤列表 ") + kLists[i].name + "（" + why + "）");
    return false;
  }
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(unpacked, &size));
  GBytes* source = WithOwnRules(std::string_view(text, size), own);
  g_bytes_unref(unpacked);
  if (source == nullptr) {
    ReportUnfiltered(std::string("过滤列表 ") + kLists[i].name + " 已损坏");
    return false;
  }
  GObjectPtr<GAsyncResult> result = Await([&](GAsyncReadyCallback done, gpointer data) {
    webkit_user_content_filter_store_save(store, id.c_str(), source, nullptr, done, data);
  });
  g_bytes_unref(source);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(store, result.get(), &error);
  if (filter == nullptr) {
    ReportUnfiltered(std::string("无法编译过滤列表 ") + kLists[i].name + "（" + TakeMessage(error) +
                     "）");
    return false;
  }
  webkit_user_content_filter_unref(filter);
  return true;
}

// Removes the lists of earlier versions, of earlier rules and of other engines.
void RemoveOthers(WebKitUserContentFilterStore* store, const FilterListSet& set) {
  GObjectPtr<GAsyncResult> listed = Await([&](GAsyncReadyCallback done, gpointer data) {
    webkit_user_content_filter_store_fetch_identifiers(store, nullptr, done, data);
  });
  gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(store, listed.get());
  if (ids == nullptr) return;
  for (gchar** id = ids; *id != nullptr; ++id) {
    if (std::find(set.ids.begin(), set.ids.end(), std::string(*id)) != set.ids.end()) continue;
    GObjectPtr<GAsyncResult> removed = Await([&](GAsyncReadyCallback done, gpointer data) {
      webkit_user_content_filter_store_remove(store, *id, nullptr, done, data);
    });
    webkit_user_content_filter_store_remove_finish(store, removed.get(), nullptr);
  }
  g_strfreev(ids);
}

}  // namespace

std::string UserRulesDigest() {
  return ReadRulesFile(false).digest;
}

FilterListSet FilterListsFor(const std::string& rules_digest) {
  const std::string engine = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
  FilterListSet set;
  set.store = UserPath(g_get_user_cache_dir(), kStoreDirectory);
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    const std::string hash = Sha256(std::string(kFilterListsHash) + "\n" + kRulesFormat + "\n" +
                                    engine + "\n" + rules_digest);
    set.ids[i] = "xm-" + hash.substr(0, 16) + "-" + kLists[i].name;
  }
  return set;
}

const char* FilterListName(std::size_t list) {
  return kLists[list].name;
}

void ReportUnfiltered(const std::string& why) {
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "xingmu-huibo: 广告过滤：%s；网页暂不过滤\n", why.c_str());
}

void MarkUnfilteredReported() {
  reported = true;
}

namespace {

// Waits until no other process compiles this user's lists (another copy of the program), then
// holds the lock until it is released with the descriptor. Without a lock file (a cache that
// cannot be written) the compile goes on alone.
FileDescriptor TakeCompileLock(const std::string& store) {
  gchar* folder = g_path_get_dirname(store.c_str());
  gchar* path = g_build_filename(folder, kCompileLock, nullptr);
  g_mkdir_with_parents(folder, 0700);
  FileDescriptor fd(::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  g_free(path);
  g_free(folder);
  if (!fd.valid()) return fd;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "xingmu-huibo: 另一个星幕汇播正在编译过滤列表，等它编译完\n");
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

}  // namespace

int CompileFilterLists() {
  // The rules are read once: the names the lists get are those of the text compiled.
  const RulesFile file = ReadRulesFile(true);
  const FilterListSet set = FilterListsFor(file.digest);
  const FileDescriptor lock = TakeCompileLock(set.store);
  const FilterListBuilder own = OwnRules(file);
  GObjectPtr<WebKitUserContentFilterStore> store(
      webkit_user_content_filter_store_new(set.store.c_str()));
  bool all = true;
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    if (!Loads(store.get(), set.ids[i]) && !Compile(store.get(), i, set.ids[i], own)) {
      all = false;
    }
  }
  RemoveOthers(store.get(), set);
  return all ? 0 : 1;
}

}  // namespace xm
