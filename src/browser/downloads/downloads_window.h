#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xm {

// One download as the window lists it.
struct DownloadRow {
  enum class Action { None, Cancel, OpenFolder };
  std::string name;     // the file's name, as saved once it is done
  std::string status;   // 正在下载 … / 已完成 … / 失败：… / 已取消
  double fraction = 0;  // the progress bar's fill; below 0 when the size is not known
  bool running = false;
  Action action = Action::None;
  std::string path;  // the saved file
};

// The small window that lists the downloads: owned by the window whose page they came from
// (above it, no taskbar button, gone with it), placed beside that window where it covers no page,
// and shown without taking the keyboard from the page. Its close box and Esc hide it. It hides
// while its owner is minimized or shows a page on the whole screen.
//
// The window also keeps what it lists, one line a download (name, a tab, status; newest first),
// in its UTF-8 property _XINGMU_DOWNLOADS, for scripts and tests to read.
class DownloadsWindow {
 public:
  DownloadsWindow(GtkWindow* owner, std::function<void(int id)> cancel);
  ~DownloadsWindow();
  DownloadsWindow(const DownloadsWindow&) = delete;
  DownloadsWindow& operator=(const DownloadsWindow&) = delete;

  // False once the window went with its owner.
  bool alive() const { return window_ != nullptr; }
  GtkWindow* owner() const { return owner_; }

  // Adds the download `id` at the top of the list, or shows its new state.
  void Set(int id, const DownloadRow& row);
  // Shows the window (again) beside its owner.
  void Show();

 private:
  struct Row {
    int id = 0;
    DownloadRow data;
    GtkWidget* box = nullptr;
    GtkWidget* name = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* status = nullptr;
    std::string note;  // why the folder could not be opened
  };

  Row& RowFor(int id);
  void Fill(Row& row);
  void Note(int id, const std::string& text);
  void Place();
  void UpdateVisibility();
  void QueueProperty();
  void WriteProperty();

  static void OnButton(GtkWidget* button, DownloadsWindow* self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, DownloadsWindow* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, DownloadsWindow* self);
  static void OnDestroyed(GtkWidget*, DownloadsWindow* self);
  static gboolean OnWindowsChanged(GtkWidget*, GdkEvent*, DownloadsWindow* self);
  static gboolean OnPlaceDue(DownloadsWindow* self);
  static gboolean OnPropertyDue(DownloadsWindow* self);

  GtkWindow* owner_;
  std::function<void(int)> cancel_;
  GtkWidget* window_ = nullptr;
  GtkWidget* list_ = nullptr;
  std::vector<std::unique_ptr<Row>> rows_;  // oldest first; shown newest first
  bool wanted_ = false;                     // shown by the program, not hidden by the user
  guint place_source_ = 0;
  guint property_source_ = 0;
  // Lets a folder-opening that fails after this window is gone find nothing to note on.
  std::shared_ptr<DownloadsWindow*> self_;
};

}  // namespace xm
