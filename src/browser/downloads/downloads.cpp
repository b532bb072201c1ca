#include "downloads/downloads.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "downloads/download_file.h"
#include "downloads/download_handover.h"
#include "downloads/download_name.h"
#include "downloads/download_text.h"
#include "downloads/downloads_window.h"
#include "files/file_descriptor.h"
#include "files/stale_files.h"
#include "gobject_ptr.h"

namespace xm {
namespace {

// What the web engine writes to before it renames it onto the destination it was given.
constexpr std::string_view kEngineSuffix = ".wkdownload";

// How often the window shows how far the running downloads are.
constexpr guint kProgressMs = 100;

enum class State { Running, Done, Failed, Cancelled };

struct Download {
  int id = 0;
  GObjectPtr<WebKitDownload> engine;  // while it runs
  State state = State::Running;
  std::string name;    // the name it is saved under: the safe name, then the free one
  std::string folder;  // the download folder
  FileDescriptor dir{-1};
  std::string temp;  // the hidden name it is written under in `dir`
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0: not known
  std::uint64_t size = 0;   // of the saved file
  DownloadFailure failure = DownloadFailure::Network;
  int http_status = 0;
  std::string shown_name;  // what the window has
  std::string shown_status;
  // Asked for before the user agreed to the notice: nothing written until then.
  bool waiting = false;
  std::string suggested;  // the server's name, kept while it waits
};

// Whether the window is a program window that shows pages (the main window's browser box), and
// not a page's own window or the downloads window.
bool ShowsProgramPage(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* child = children; child != nullptr && !found; child = child->next) {
    found = ShowsProgramPage(static_cast<GtkWidget*>(child->data));
  }
  g_list_free(children);
  return found;
}

bool IsProgramPageWindow(GtkWindow* window) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(window)), "xingmu") &&
         ShowsProgramPage(GTK_WIDGET(window));
}

GtkWindow* ProgramPageWindow() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    if (IsProgramPageWindow(GTK_WINDOW(item->data))) found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

// The window that holds `view`, or the window that window belongs to.
GtkWindow* RootWindowOf(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  GtkWidget* widget = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(widget)) return nullptr;
  GtkWindow* top = GTK_WINDOW(widget);
  while (gtk_window_get_transient_for(top) != nullptr) top = gtk_window_get_transient_for(top);
  return top;
}

// A page's own window that was opened only to start a download (its first address is the file)
// would stay blank and in the way: it closes, as in a browser. The download goes on.
void CloseIfOpenedForTheDownload(WebKitWebView* view) {
  if (view == nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || IsProgramPageWindow(GTK_WINDOW(top))) return;
  if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)) !=
      nullptr) {
    return;
  }
  webkit_web_view_try_close(view);
}

// The user's download folder (XDG_DOWNLOAD_DIR, else ~/下载 or ~/Downloads where one is there,
// else a new ~/下载), as a path; it may not be there yet.
std::string DownloadFolderPath() {
  std::string folder;
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && *xdg != '\0') {
    folder = xdg;
  } else {
    for (const char* name : {"下载", "Downloads"}) {
      char* path = g_build_filename(g_get_home_dir(), name, nullptr);
      if (folder.empty()) folder = path;  // the one to make when neither is there
      const bool there = g_file_test(path, G_FILE_TEST_IS_DIR);
      if (there) folder = path;
      g_free(path);
      if (there) break;
    }
  }
  return folder;
}

// The download folder, made if missing; empty if it cannot be made.
std::string DownloadFolder() {
  std::string folder = DownloadFolderPath();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return {};
  return folder;
}

// The name an address ends in, until the server suggests one.
std::string NameFromAddress(const char* uri) {
  std::string_view path = uri != nullptr ? uri : "";
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  char* unescaped = g_uri_unescape_string(std::string(path).c_str(), "/");
  std::string name = SafeDownloadName(unescaped != nullptr ? unescaped : std::string(path));
  g_free(unescaped);
  return name;
}

// The server sent less than it announced, without saying it packed the file: the connection
// ended early (the engine calls that a finished download).
bool EndedEarly(WebKitDownload* download, std::uint64_t received) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const std::uint64_t announced = webkit_uri_response_get_content_length(response);
  if (announced == 0 || received >= announced) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return encoding == nullptr || g_ascii_strcasecmp(encoding, "identity") == 0;
}

class Downloads {
 public:
  static Downloads& Get() {
    static Downloads downloads;
    return downloads;
  }

  void Start(WebKitDownload* engine) {
    auto download = std::make_unique<Download>();
    Download* d = download.get();
    d->id = next_id_++;
    d->engine.reset(WEBKIT_DOWNLOAD(g_object_ref(engine)));
    d->name = NameFromAddress(webkit_uri_request_get_uri(webkit_download_get_request(engine)));
    g_signal_connect(engine, "decide-destination", G_CALLBACK(OnDecideDestination), d);
    g_signal_connect(engine, "received-data", G_CALLBACK(OnReceivedData), d);
    g_signal_connect(engine, "failed", G_CALLBACK(OnFailed), d);
    g_signal_connect(engine, "finished", G_CALLBACK(OnFinished), d);
    downloads_.push_back(std::move(download));
    WebKitWebView* view = webkit_download_get_web_view(engine);
    WatchForAgreement();
    if (agreed_) WindowFor(RootWindowOf(view));
    Show(*d, true);
    CloseIfOpenedForTheDownload(view);
  }

  // A file the engine dropped that cannot be asked for again: listed, with why.
  void ListLost(const std::string& uri, const std::string& name) {
    auto download = std::make_unique<Download>();
    download->id = next_id_++;
    download->name = name.empty() ? NameFromAddress(uri.c_str()) : SafeDownloadName(name);
    download->state = State::Failed;
    download->failure = DownloadFailure::PageMovedOn;
    Download& d = *download;
    downloads_.push_back(std::move(download));
    WatchForAgreement();
    Show(d, true);
  }

  // What the downloads of a killed run left in the download folder, removed at the start.
  void ClearStale() {
    const std::string folder = DownloadFolderPath();
    if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return;
    cleaned_.insert(folder);
    RemoveStaleFiles(folder, [](std::string_view name) { return TempDownloadOwner(name); });
  }

  void Cancel(int id) {
    for (auto& d : downloads_) {
      if (d->id != id || d->state != State::Running || !d->engine) continue;
      d->state = State::Cancelled;
      Show(*d, false);
      webkit_download_cancel(d->engine.get());  // the engine says "failed", then "finished"
    }
  }

  void EndAll() {
    if (watched_ != nullptr) {
      g_signal_handlers_disconnect_by_data(watched_, this);
      g_object_remove_weak_pointer(G_OBJECT(watched_), reinterpret_cast<gpointer*>(&watched_));
      watched_ = nullptr;
    }
    if (progress_source_ != 0) g_source_remove(progress_source_);
    progress_source_ = 0;
    for (auto& d : downloads_) {
      if (!d->engine) continue;
      g_signal_handlers_disconnect_by_data(d->engine.get(), d.get());
      webkit_download_cancel(d->engine.get());
      Discard(*d);
      d->engine.reset();
    }
    window_.reset();
  }

 private:
  // The program's pages are on the screen once the user agreed to the notice (the main window
  // stays hidden until then): a download asked for earlier waits for that, and goes with the
  // program if the notice is closed instead.
  void WatchForAgreement() {
    if (agreed_ || watched_ != nullptr) return;
    GtkWindow* window = ProgramPageWindow();
    if (window == nullptr || gtk_widget_get_mapped(GTK_WIDGET(window))) {
      agreed_ = true;
      return;
    }
    watched_ = window;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&watched_));
    g_signal_connect(window, "map", G_CALLBACK(OnProgramWindowMapped), this);
  }

  static void OnProgramWindowMapped(GtkWidget* window, Downloads* self) {
    g_signal_handlers_disconnect_by_data(window, self);
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&self->watched_));
    self->watched_ = nullptr;
    self->agreed_ = true;
    for (auto& d : self->downloads_) {
      if (!d->waiting) continue;
      d->waiting = false;
      if (d->engine) self->Decide(d->engine.get(), d->suggested.c_str(), *d);
    }
    for (auto& d : self->downloads_) self->Show(*d, true);
  }

  static gboolean OnDecideDestination(WebKitDownload* engine, const char* suggested, Download* d) {
    // Returning TRUE without a destination keeps the engine waiting for one.
    if (!Get().agreed_) {
      d->waiting = true;
      d->suggested = suggested != nullptr ? suggested : "";
      return TRUE;
    }
    Get().Decide(engine, suggested != nullptr ? suggested : "", *d);
    return TRUE;
  }

  void Decide(WebKitDownload* engine, const char* suggested, Download& d) {
    if (d.state != State::Running) return;  // cancelled meanwhile
    d.name = SafeDownloadName(suggested);
    WebKitURIResponse* response = webkit_download_get_response(engine);
    d.http_status =
        response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
    d.total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    // An error page in place of the file is not what the user wanted to keep.
    if (d.http_status >= 400) {
      Fail(engine, d, DownloadFailure::ServerError);
      return;
    }
    d.folder = DownloadFolder();
    if (!d.folder.empty()) {
      d.dir = FileDescriptor(::open(d.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!d.dir.valid()) {
      Fail(engine, d, DownloadFailure::NoFolder);
      return;
    }
    if (cleaned_.insert(d.folder).second) {
      // What downloads of a program that was killed left there.
      RemoveStaleFiles(d.folder, [](std::string_view name) { return TempDownloadOwner(name); });
    }
    d.temp = FreeTempName(d.dir.get());
    if (d.temp.empty()) {
      Fail(engine, d, DownloadFailure::CannotWrite);
      return;
    }
    // Never a name that is there: the engine, refused an existing file, deletes it.
    webkit_download_set_allow_overwrite(engine, FALSE);
    char* destination = g_build_filename(d.folder.c_str(), d.temp.c_str(), nullptr);
    webkit_download_set_destination(engine, destination);
    g_free(destination);
    Show(d, false);
  }

  // Marks the download failed and stops it; the engine then says "failed" and "finished".
  void Fail(WebKitDownload* engine, Download& d, DownloadFailure failure) {
    d.state = State::Failed;
    d.failure = failure;
    Show(d, true);
    webkit_download_cancel(engine);
  }

  // Data comes in thousands of pieces a second; the window hears of them ten times a second.
  static void OnReceivedData(WebKitDownload* engine, guint64, Download* d) {
    d->received = webkit_download_get_received_data_length(engine);
    Downloads& self = Get();
    if (self.progress_source_ == 0) {
      self.progress_source_ = g_timeout_add(kProgressMs, G_SOURCE_FUNC(OnProgressDue), &self);
    }
  }

  static gboolean OnProgressDue(Downloads* self) {
    self->progress_source_ = 0;
    for (auto& d : self->downloads_) {
      if (d->state == State::Running) self->Show(*d, false);
    }
    return G_SOURCE_REMOVE;
  }

  static void OnFailed(WebKitDownload*, GError* error, Download* d) {
    if (d->state != State::Running) return;  // stopped by the program, for its own reason
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      d->state = State::Cancelled;
    } else {
      d->state = State::Failed;
      d->failure = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)
                       ? DownloadFailure::CannotWrite
                       : DownloadFailure::Network;
    }
  }

  static void OnFinished(WebKitDownload* engine, Download* d) { Get().Finish(engine, *d); }

  void Finish(WebKitDownload* engine, Download& d) {
    g_signal_handlers_disconnect_by_data(engine, &d);
    if (d.state == State::Running) {
      d.received = webkit_download_get_received_data_length(engine);
      if (EndedEarly(engine, d.received)) {
        d.state = State::Failed;
        d.failure = DownloadFailure::Interrupted;
      } else {
        Keep(d);
      }
    }
    Discard(d);
    d.dir = FileDescriptor(-1);
    // Not in the middle of its own signal: the engine's object goes once the signal is over.
    g_idle_add(
        [](gpointer engine) {
          g_object_unref(engine);
          return G_SOURCE_REMOVE;
        },
        d.engine.release());
    Show(d, true);
  }

  // Gives the complete file its free name.
  static void Keep(Download& d) {
    const PlacedDownload placed = PlaceDownload(d.dir.get(), d.temp, d.name);
    if (placed.error != 0) {
      d.state = State::Failed;
      d.failure =
          placed.error == EEXIST ? DownloadFailure::NoFreeName : DownloadFailure::CannotWrite;
      return;
    }
    d.state = State::Done;
    d.name = placed.name;
    d.temp.clear();
    struct stat info {};
    d.size = ::fstatat(d.dir.get(), d.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                 ? static_cast<std::uint64_t>(info.st_size)
                 : d.received;
  }

  // Removes what an unfinished download wrote: its temporary file and the engine's beside it.
  static void Discard(Download& d) {
    if (d.temp.empty() || !d.dir.valid()) return;
    ::unlinkat(d.dir.get(), d.temp.c_str(), 0);
    ::unlinkat(d.dir.get(), (d.temp + std::string(kEngineSuffix)).c_str(), 0);
    d.temp.clear();
  }

  // A temporary name that is free in `dir`, with the engine's name beside it free too; empty
  // when the folder cannot be looked into.
  std::string FreeTempName(int dir) {
    enum class Look { Free, Taken, Failed };
    const auto look = [dir](const std::string& name) {
      struct stat info {};
      if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return Look::Taken;
      return errno == ENOENT ? Look::Free : Look::Failed;
    };
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
      std::string name = TempDownloadName(::getpid(), next_temp_++);
      Look found = look(name);
      if (found == Look::Free) found = look(name + std::string(kEngineSuffix));
      if (found == Look::Free) return name;
      if (found == Look::Failed) break;
    }
    return {};
  }

  static DownloadRow RowOf(const Download& d) {
    DownloadRow row;
    row.name = d.name;
    switch (d.state) {
      case State::Running:
        row.status = RunningText(d.received, d.total);
        row.fraction = ProgressFraction(d.received, d.total);
        row.running = true;
        row.action = DownloadRow::Action::Cancel;
        break;
      case State::Done: {
        row.status = DoneText(d.size, d.folder);
        row.action = DownloadRow::Action::OpenFolder;
        char* path = g_build_filename(d.folder.c_str(), d.name.c_str(), nullptr);
        row.path = path;
        g_free(path);
        break;
      }
      case State::Failed:
        row.status = FailedText(d.failure, d.http_status);
        break;
      case State::Cancelled:
        row.status = CancelledText();
        break;
    }
    return row;
  }

  // Tells the window; `raise` shows it again if the user had closed it.
  void Show(Download& d, bool raise) {
    const DownloadRow row = RowOf(d);
    if (!raise && row.status == d.shown_status && row.name == d.shown_name) return;
    d.shown_name = row.name;
    d.shown_status = row.status;
    if (!agreed_ || !WindowFor(nullptr)) return;
    window_->Set(d.id, row);
    if (raise) window_->Show();
  }

  // The window, made anew (with every download in it) where it went with its owner: owned by the
  // program's window that shows pages, else by `page_window` (the window the download came from).
  bool WindowFor(GtkWindow* page_window) {
    if (window_ && window_->alive()) return true;
    window_.reset();
    GtkWindow* owner = ProgramPageWindow();
    if (owner == nullptr) owner = page_window;
    if (owner == nullptr) return false;
    window_ = std::make_unique<DownloadsWindow>(owner, [this](int id) { Cancel(id); });
    for (auto& d : downloads_) window_->Set(d->id, RowOf(*d));
    return true;
  }

  std::vector<std::unique_ptr<Download>> downloads_;
  std::unique_ptr<DownloadsWindow> window_;
  std::set<std::string> cleaned_;  // download folders cleared of what killed runs left
  bool agreed_ = false;            // the program's pages have been on the screen
  GtkWindow* watched_ = nullptr;   // the program's window, until it first comes up
  int next_id_ = 1;
  unsigned next_temp_ = 0;
  guint progress_source_ = 0;  // the window's next news of the running downloads' progress
};

// Marks the views whose pages may download nothing.
constexpr const char* kNoDownloads = "xingmu-no-downloads";

bool DownloadsRefused(WebKitWebView* view) {
  return view != nullptr && g_object_get_data(G_OBJECT(view), kNoDownloads) != nullptr;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  if (!KeepStartedDownload(download) || DownloadsRefused(webkit_download_get_web_view(download))) {
    webkit_download_cancel(download);
    return;
  }
  Downloads::Get().Start(download);
}

// A page the engine cannot show is a file to keep, as in a browser: left to itself, the engine
// would fail the load and keep nothing. Watched for every view of the context, whoever made it:
// the hook runs before any handler, and the first decision made is the one that counts.
gboolean OnDecidePolicy(GSignalInvocationHint*, guint count, const GValue* values,
                        gpointer context) {
  if (count < 3) return TRUE;
  auto* view = static_cast<WebKitWebView*>(g_value_get_object(&values[0]));
  auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
  if (g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_RESPONSE ||
      webkit_web_view_get_context(view) != context) {
    return TRUE;
  }
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
      !webkit_response_policy_decision_is_mime_type_supported(response)) {
    if (DownloadsRefused(view)) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_download(decision);
      FollowDownload(view, webkit_response_policy_decision_get_request(response),
                     webkit_response_policy_decision_get_response(response));
    }
  }
  return TRUE;  // stays for the next emission
}

}  // namespace

void RefuseDownloads(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kNoDownloads, GINT_TO_POINTER(1));
}

void TakeDownloadsInHand(WebKitWebContext* context) {
  Downloads::Get().ClearStale();
  ListLostDownloadsWith([](const std::string& uri, const std::string& name) {
    Downloads::Get().ListLost(uri, name);
  });
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  // The view's signals exist once its class does; the class stays for the program's life.
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                             OnDecidePolicy, context, nullptr);
}

void EndDownloads() {
  Downloads::Get().EndAll();
}

}  // namespace xm
