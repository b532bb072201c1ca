#include "message_box.h"

#include <gtk/gtk.h>

#include <vector>

#include "encoding.h"

namespace xm {
namespace {

struct MessageButton {
  const char* label;
  int id;  // the system's button id; the toolkit answers id - 1
};

constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6,
              kIdNo = 7;

std::vector<MessageButton> ButtonsFor(int flags) {
  switch (flags & 0xF) {
    case 1:
      return {{"确定", kIdOk}, {"取消", kIdCancel}};
    case 2:
      return {{"中止", kIdAbort}, {"重试", kIdRetry}, {"忽略", kIdIgnore}};
    case 3:
      return {{"是", kIdYes}, {"否", kIdNo}, {"取消", kIdCancel}};
    case 4:
      return {{"是", kIdYes}, {"否", kIdNo}};
    case 5:
      return {{"重试", kIdRetry}, {"取消", kIdCancel}};
    default:
      return {{"确定", kIdOk}};
  }
}

GtkMessageType MessageTypeFor(int flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return GTK_MESSAGE_ERROR;
    case 0x20:
      return GTK_MESSAGE_QUESTION;
    case 0x30:
      return GTK_MESSAGE_WARNING;
    case 0x40:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// GTK 3 message boxes show no icon of their own; the system's box shows one per type.
const char* IconNameFor(int flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return "dialog-error";
    case 0x20:
      return "dialog-question";
    case 0x30:
      return "dialog-warning";
    case 0x40:
      return "dialog-information";
    default:
      return nullptr;
  }
}

}  // namespace

int RunMessageBox(std::string_view text, int flags, std::optional<std::string_view> title) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeFor(flags),
                                             GTK_BUTTONS_NONE, "%s", Cp936ToUtf8(text).c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(dialog), "MessageBox", "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(dialog), title ? Cp936ToUtf8(*title).c_str() : "错误");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  if (const char* icon = IconNameFor(flags)) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const std::vector<MessageButton> buttons = ButtonsFor(flags);
  for (const MessageButton& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  int id = response;
  if (response <= 0) {
    // Closed by its close box or Esc: Cancel where there is one, else the only button.
    id = buttons.front().id;
    for (const MessageButton& b : buttons) {
      if (b.id == kIdCancel) id = kIdCancel;
    }
  }
  return id - 1;
}

}  // namespace xm
