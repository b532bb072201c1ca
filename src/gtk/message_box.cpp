/*
 * Shows a modal GTK dialog and turns the way it was closed into a MessageAnswer. The style picks a
 * row of buttons and an icon from two tables, the texts are converted from code page 936 to UTF-8,
 * and each button carries its answer as the dialog's response number. After the dialog is
 * destroyed, the response is looked up in the same row, with a fallback for a box closed without a
 * button.
 */
#include "message_box.h"

#include <gtk/gtk.h>

#include <vector>

#include "text/encoding.h"

namespace xm {
namespace {

struct MessageButton {
  const char* label;
  MessageAnswer answer;
};

// The order is the order on screen. The list is never empty, which the fallback at the end of
// RunMessageBox relies on.
std::vector<MessageButton> ButtonsFor(MessageButtons buttons) {
  using enum MessageAnswer;
  switch (buttons) {
    case MessageButtons::Ok:
      return {{"确定", Ok}};
    case MessageButtons::OkCancel:
      return {{"确定", Ok}, {"取消", Cancel}};
    case MessageButtons::AbortRetryIgnore:
      return {{"中止", Abort}, {"重试", Retry}, {"忽略", Ignore}};
    case MessageButtons::YesNoCancel:
      return {{"是", Yes}, {"否", No}, {"取消", Cancel}};
    case MessageButtons::YesNo:
      return {{"是", Yes}, {"否", No}};
    case MessageButtons::RetryCancel:
      return {{"重试", Retry}, {"取消", Cancel}};
  }
  // Reached only by a value outside the enumeration.
  return {{"确定", Ok}};
}

struct IconLook {
  GtkMessageType type;
  const char* icon_name;  // GTK 3 message boxes draw no icon of their own; the system's box does
};

IconLook LookFor(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case MessageIcon::Question:
      return {GTK_MESSAGE_QUESTION, "dialog-question"};
    case MessageIcon::Warning:
      return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case MessageIcon::Information:
      return {GTK_MESSAGE_INFO, "dialog-information"};
    case MessageIcon::None:
      break;
  }
  return {GTK_MESSAGE_OTHER, nullptr};
}

}  // namespace

MessageAnswer RunMessageBox(std::string_view text, MessageBoxStyle style,
                            std::optional<std::string_view> title) {
  const IconLook look = LookFor(style.icon);
  // The text passes through "%s", so a percent sign in it is shown instead of being read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, look.type, GTK_BUTTONS_NONE,
                                             "%s", Cp936ToUtf8(text).c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(dialog), "MessageBox", "Xingmu-huibo");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(dialog), title ? Cp936ToUtf8(*title).c_str() : "错误");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  if (look.icon_name != nullptr) {
    GtkWidget* image = gtk_image_new_from_icon_name(look.icon_name, GTK_ICON_SIZE_DIALOG);
    // Widgets start hidden and running the dialog shows only the dialog itself, so the image has
    // to be shown here.
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const std::vector<MessageButton> buttons = ButtonsFor(style.buttons);
  for (const MessageButton& b : buttons) {
    // GTK's own responses are negative, such as -4 for the close box; answers must not share those
    // numbers, or closing would look like a button.
    gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, static_cast<int>(b.answer));
  }
  // Runs a nested main loop, so posted tasks, timers and signals are still handled before this
  // returns, and callers must expect state to change meanwhile.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  for (const MessageButton& b : buttons) {
    if (response == static_cast<int>(b.answer)) return b.answer;
  }
  // Closed by its close box or Esc.
  for (const MessageButton& b : buttons) {
    // Closing a box with Yes, No and Cancel matches no button above and gives Cancel.
    if (b.answer == MessageAnswer::Cancel) return MessageAnswer::Cancel;
  }
  return buttons.front().answer;
}

}  // namespace xm
