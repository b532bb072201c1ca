/*
 * Keeps a GTK list of downloads in step with the states handed to Set, which finds or builds the
 * row for an id, fills its widgets and queues a text copy of the list for an X property. Show only
 * records the wish to be seen: UpdateVisibility weighs it against the owner's state and the
 * presence of rows, so Set comes before Show for the window to appear at once. Place works out
 * position and size. Events of both windows are gathered into one idle callback that checks
 * visibility and overlap again. Once GTK has destroyed the window, window_ is null and Set, Note
 * and Show do nothing.
 */
#include "downloads/downloads_window.h"

#include <algorithm>
#include <utility>

#include "downloads/download_text.h"
#include "frame_extents.h"
#include "place_beside.h"
#include "downloads/show_in_folder.h"

namespace xm {
namespace {

constexpr const char* kRowId = "xingmu-download";
constexpr const char* kTitle = "下载";
// The client area: as wide as a long file name wants, at least as wide as the button and some
// of the name; as high as the rows, at most this many of them, at least one.
constexpr int kWidth = 440;
constexpr int kMinWidth = 300;
constexpr int kMaxRowsShown = 4;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 28;

Rect FrameRect(GdkWindow* window) {
  GdkRectangle r{};
  gdk_window_get_frame_extents(window, &r);
  return {r.x, r.y, r.width, r.height};
}

// Edges that merely touch do not count: with a from 0 to 100 and b starting at 100, 100 < 100 is
// false. A window placed flush against its owner is therefore left alone by OnPlaceDue.
bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

GtkWidget* NewLabel(PangoEllipsizeMode ellipsize) {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), ellipsize);
  gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
  gtk_widget_set_hexpand(label, TRUE);
  return label;
}

}  // namespace

// Builds the window hidden. The handlers get a bare `this`, so the destructor has to disconnect
// them, from the owner as well, which can outlive this object.
DownloadsWindow::DownloadsWindow(GtkWindow* owner, std::function<void(int)> cancel)
    : owner_(owner), cancel_(std::move(cancel)), self_(std::make_shared<DownloadsWindow*>(this)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "xingmu");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, "DownloadsWindow", "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window, kTitle);
  gtk_window_set_transient_for(window, owner_);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // The keyboard stays with the page the user is watching.
  gtk_window_set_focus_on_map(window, FALSE);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // No sideways scrolling: rows have to fit the width, and long names are ellipsized instead. Rows
  // beyond the height are reached by scrolling down.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(scrolled), list_);
  gtk_container_add(GTK_CONTAINER(window_), scrolled);
  gtk_widget_show_all(scrolled);
  // The height of 1 is a placeholder; Place sets the real size from the rows before the window is
  // shown.
  gtk_window_set_default_size(window, kWidth, 1);

  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroyed), this);
  // Where the manager put this window counts as well: placed while the owner's frame was still
  // on its way back, it may land on the owner once both have settled.
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnWindowsChanged), this);
  // The owner's frame counts too: it comes back (as _NET_FRAME_EXTENTS) after the window, as the
  // owner leaves fullscreen.
  for (const char* signal : {"configure-event", "window-state-event", "map-event", "unmap-event",
                             "property-notify-event"}) {
    g_signal_connect(owner_, signal, G_CALLBACK(OnWindowsChanged), this);
  }
  // Realized while still hidden, because the calls below, Place and WriteProperty need its
  // GdkWindow before the window is first shown.
  gtk_widget_realize(window_);
  // A window that belongs to another: no minimizing or maximizing of its own.
  gdk_window_set_functions(
      gtk_widget_get_window(window_),
      static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE));
}

DownloadsWindow::~DownloadsWindow() {
  *self_ = nullptr;
  // Both idle callbacks hold a bare `this`; one left queued would run on a destroyed object.
  for (guint source : {place_source_, property_source_}) {
    if (source != 0) g_source_remove(source);
  }
  // The window went with its owner: OnDestroyed has already disconnected the handlers, and owner_
  // may no longer be valid, so it is not touched.
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(owner_, this);
  // Disconnected before the destroy, so that OnDestroyed does not run from inside this destructor.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void DownloadsWindow::OnDestroyed(GtkWidget*, DownloadsWindow* self) {
  // With the owner: it is still there, in its own destruction.
  g_signal_handlers_disconnect_by_data(self->owner_, self);
  // GTK frees the child widgets itself; these pointers and the rows are dropped so that nothing
  // reaches them later. Idle callbacks still queued see the null window_ and return.
  self->window_ = nullptr;
  self->list_ = nullptr;
  self->rows_.clear();
}

// Finds the row by a linear search, or builds one for an id not seen before. Rows are held by
// pointer, so the returned reference stays good while rows_ grows; it ends when OnDestroyed clears
// the list.
DownloadsWindow::Row& DownloadsWindow::RowFor(int id) {
  for (auto& row : rows_) {
    if (row->id == id) return *row;
  }
  auto row = std::make_unique<Row>();
  row->id = id;
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), kMargin);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  g_object_set(grid, "margin", kMargin, nullptr);
  row->name = NewLabel(PANGO_ELLIPSIZE_MIDDLE);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(row->name), bold);
  pango_attr_list_unref(bold);
  row->bar = gtk_progress_bar_new();
  gtk_widget_set_valign(row->bar, GTK_ALIGN_CENTER);
  row->status = NewLabel(PANGO_ELLIPSIZE_MIDDLE);
  row->button = gtk_button_new_with_label("");
  gtk_widget_set_size_request(row->button, kButtonWidth, kButtonHeight);
  gtk_widget_set_valign(row->button, GTK_ALIGN_START);
  gtk_widget_set_can_focus(row->button, FALSE);
  // The id travels on the button itself, so one handler serves all rows and looks the row up again
  // on each click.
  g_object_set_data(G_OBJECT(row->button), kRowId, GINT_TO_POINTER(id));
  g_signal_connect(row->button, "clicked", G_CALLBACK(OnButton), this);
  gtk_grid_attach(GTK_GRID(grid), row->name, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), row->button, 1, 0, 1, 3);
  gtk_grid_attach(GTK_GRID(grid), row->bar, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), row->status, 0, 2, 1, 1);
  row->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(row->box), grid, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row->box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  gtk_widget_show_all(row->box);
  gtk_box_pack_start(GTK_BOX(list_), row->box, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(list_), row->box, 0);  // the newest on top
  rows_.push_back(std::move(row));
  return *rows_.back();
}

void DownloadsWindow::Set(int id, const DownloadRow& data) {
  if (window_ == nullptr) return;
  // Counted before RowFor, which may add a row: a changed count is how a new download is told from
  // an update. Updates do not call Place, so progress does not move a window the user has dragged.
  const std::size_t rows = rows_.size();
  Row& row = RowFor(id);
  row.data = data;
  Fill(row);
  // A new download: the window grows for it where there is room.
  if (rows_.size() != rows && gtk_widget_get_visible(window_)) Place();
}

// Writes the row's whole state into its widgets, so it can be called after a change to either data
// or note. A note survives later calls of Set, which replaces data alone.
void DownloadsWindow::Fill(Row& row) {
  const DownloadRow& data = row.data;
  gtk_label_set_text(GTK_LABEL(row.name), data.name.c_str());
  gtk_widget_set_tooltip_text(row.name, data.path.empty() ? data.name.c_str() : data.path.c_str());
  const std::string status = row.note.empty() ? data.status : data.status + "\n" + row.note;
  gtk_label_set_text(GTK_LABEL(row.status), status.c_str());
  gtk_widget_set_tooltip_text(row.status, status.c_str());
  gtk_widget_set_visible(row.bar, data.running);
  if (data.running) {
    if (data.fraction >= 0) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.bar), data.fraction);
    } else {
      // Each call moves the block one step, so with an unknown size the bar advances only as new
      // states arrive.
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.bar));
    }
  }
  // Action::None gives no label, which hides the button below.
  const char* label = data.action == DownloadRow::Action::Cancel       ? "取消"
                      : data.action == DownloadRow::Action::OpenFolder ? "打开所在文件夹"
                                                                       : nullptr;
  gtk_widget_set_visible(row.button, label != nullptr);
  if (label != nullptr) gtk_button_set_label(GTK_BUTTON(row.button), label);
  QueueProperty();
}

void DownloadsWindow::Note(int id, const std::string& text) {
  if (window_ == nullptr) return;
  Row& row = RowFor(id);
  row.note = text;
  Fill(row);
  if (gtk_widget_get_visible(window_)) Place();  // room for the line more
}

void DownloadsWindow::OnButton(GtkWidget* button, DownloadsWindow* self) {
  const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kRowId));
  // A copy, so that a change to the row made during the calls below cannot alter the action or
  // path in use.
  const DownloadRow data = self->RowFor(id).data;
  if (data.action == DownloadRow::Action::Cancel) {
    self->cancel_(id);
  } else if (data.action == DownloadRow::Action::OpenFolder) {
    // Weak, so a pending request does not keep the shared pointer alive: lock fails once this
    // object is gone. If only the GTK window is gone, lock succeeds and Note returns at its null
    // check.
    std::weak_ptr<DownloadsWindow*> weak = self->self_;
    ShowInFolder(GTK_WINDOW(self->window_), data.path, [weak, id] {
      if (auto alive = weak.lock(); alive && *alive != nullptr) {
        (*alive)->Note(id, OpenFolderFailedText());
      }
    });
  }
}

void DownloadsWindow::Show() {
  if (window_ == nullptr) return;
  wanted_ = true;
  UpdateVisibility();
  // Minimized by the user where the manager offers that: back for the news.
  GdkWindow* own = gtk_widget_get_window(window_);
  if (gtk_widget_get_visible(window_) && own != nullptr &&
      (gdk_window_get_state(own) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    gtk_window_deiconify(GTK_WINDOW(window_));
  }
}

// Shown while the program wants it and its owner shows a page in a window of its size.
void DownloadsWindow::UpdateVisibility() {
  GdkWindow* owner = gtk_widget_get_window(GTK_WIDGET(owner_));
  const bool owner_shows = owner != nullptr && gtk_widget_get_mapped(GTK_WIDGET(owner_)) &&
                           (gdk_window_get_state(owner) &
                            (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  const bool show = wanted_ && owner_shows && !rows_.empty();
  // Nothing to do when the state already matches; without this, each owner event would place the
  // window again and undo the user's move.
  if (show == gtk_widget_get_visible(window_)) return;
  if (show) {
    // Placed before it is mapped, so that it does not first appear elsewhere and then jump.
    Place();
    // Managers that minimize an owned window with its owner would otherwise map it minimized.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
  } else {
    gtk_widget_hide(window_);
  }
}

void DownloadsWindow::Place() {
  GdkWindow* owner = gtk_widget_get_window(GTK_WIDGET(owner_));
  GdkWindow* own = gtk_widget_get_window(window_);
  if (owner == nullptr || own == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(owner);
  GdkRectangle work{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(display, owner), &work);

  std::vector<Rect> others;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    // The owner is left out here because it goes in as keep_clear below. Popup windows such as
    // menus are skipped too, as they are short-lived.
    if (widget == window_ || widget == GTK_WIDGET(owner_) || !gtk_widget_get_mapped(widget) ||
        gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    others.push_back(FrameRect(gtk_widget_get_window(widget)));
  }
  // Frees the list alone; the widgets in it belong to GTK.
  g_list_free(toplevels);

  // The frame the manager draws around this window, in GDK's pixels.
  std::optional<Extents> frame = ReadFrameExtents(own);
  // The manager is asked for the frame only while the window is unmapped; without an answer the
  // frame counts as zero.
  if (!frame && !gtk_widget_get_mapped(window_)) frame = RequestFrameExtents(own);
  const Extents extents = frame.value_or(Extents{});
  const int scale = gdk_window_get_scale_factor(own);
  // The extents are in device pixels, the layout in scaled ones: 10 left and 10 right at scale 2
  // make 10, so the wanted width becomes 440 + 10 = 450.
  const int frame_width = (extents.left + extents.right) / scale;
  const int frame_height = (extents.top + extents.bottom) / scale;

  int row_height = 0;
  int rows_height = 0;
  if (!rows_.empty()) {
    // The newest row's height stands for all rows. With rows of 70 and six downloads, the wanted
    // height is min(420, 4 * 70) = 280 plus the frame, and the rest scrolls.
    gtk_widget_get_preferred_height(rows_.back()->box, nullptr, &row_height);
    gtk_widget_get_preferred_height(list_, nullptr, &rows_height);
  }
  PlaceBesideRequest request;
  request.work_area = {work.x, work.y, work.width, work.height};
  request.keep_clear = FrameRect(owner);
  request.avoid = others;
  request.wanted = {kWidth + frame_width,
                    std::min(rows_height, row_height * kMaxRowsShown) + frame_height};
  request.smallest = {kMinWidth + frame_width, row_height + frame_height};
  // Taken only where the rows to come fit as well, while some side has that room.
  request.room = {kMinWidth + frame_width, row_height * kMaxRowsShown + frame_height};
  const Rect place = PlaceBeside(request);
  gtk_window_move(GTK_WINDOW(window_), place.left, place.top);
  // PlaceBeside works with the frame included, while GTK sizes the client area, so the frame comes
  // off again. GTK needs at least 1 each way.
  gtk_window_resize(GTK_WINDOW(window_), std::max(place.width - frame_width, 1),
                    std::max(place.height - frame_height, 1));
}

gboolean DownloadsWindow::OnWindowsChanged(GtkWidget*, GdkEvent*, DownloadsWindow* self) {
  // A drag sends a stream of events; while one idle callback is queued, further ones add nothing.
  // Returning FALSE lets the event's other handlers run.
  if (self->place_source_ == 0) {
    self->place_source_ = g_idle_add(G_SOURCE_FUNC(OnPlaceDue), self);
  }
  return FALSE;
}

gboolean DownloadsWindow::OnPlaceDue(DownloadsWindow* self) {
  // Cleared first, so that events caused by the work below can queue another pass.
  self->place_source_ = 0;
  if (self->window_ == nullptr) return G_SOURCE_REMOVE;
  // Taken before the update: a window shown by this very pass has just been placed and needs no
  // second Place.
  const bool was_visible = gtk_widget_get_visible(self->window_);
  self->UpdateVisibility();
  // Where the owner now stands over this window, it moves aside; else it stays where the user
  // may have put it.
  GdkWindow* owner = gtk_widget_get_window(GTK_WIDGET(self->owner_));
  GdkWindow* own = gtk_widget_get_window(self->window_);
  if (was_visible && gtk_widget_get_visible(self->window_) && owner != nullptr && own != nullptr &&
      Overlap(FrameRect(owner), FrameRect(own))) {
    self->Place();
  }
  return G_SOURCE_REMOVE;
}

gboolean DownloadsWindow::OnDelete(GtkWidget*, GdkEvent*, DownloadsWindow* self) {
  self->wanted_ = false;
  self->UpdateVisibility();
  // TRUE keeps GTK from destroying the window. The rows stay and go on being updated, and the next
  // Show brings them back.
  return TRUE;
}

gboolean DownloadsWindow::OnKey(GtkWidget*, GdkEventKey* event, DownloadsWindow* self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  return OnDelete(nullptr, nullptr, self);
}

void DownloadsWindow::QueueProperty() {
  // Several rows filled in one turn of the main loop lead to a single write of the property.
  if (property_source_ == 0) {
    property_source_ = g_idle_add(G_SOURCE_FUNC(OnPropertyDue), this);
  }
}

gboolean DownloadsWindow::OnPropertyDue(DownloadsWindow* self) {
  self->property_source_ = 0;
  if (self->window_ != nullptr) self->WriteProperty();
  return G_SOURCE_REMOVE;
}

void DownloadsWindow::WriteProperty() {
  std::string text;
  // Walked backwards because rows_ is oldest first. A row with a note gets it as a third
  // tab-separated field.
  for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
    text += (*row)->data.name + "\t" + (*row)->data.status;
    if (!(*row)->note.empty()) text += "\t" + (*row)->note;
    text += "\n";
  }
  // Replaces the whole property each time. With format 8 the length counts bytes, not characters.
  gdk_property_change(gtk_widget_get_window(window_),
                      gdk_atom_intern_static_string("_XINGMU_DOWNLOADS"),
                      gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

}  // namespace xm
