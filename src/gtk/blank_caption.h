#pragma once

#include <string>

namespace xm {

// A window's caption that window managers show as empty. Given no name at all, a manager prints
// a placeholder ("Unnamed Window"); KWin strips blanks and invisible format characters from a
// name and numbers windows whose names then match ("<2>"). So each window with an empty caption
// is named by a count of Hangul fillers (U+3164) of its own: letters to every manager, drawn as
// nothing by the text shapers they use (HarfBuzz under Pango and Qt). The count is the smallest
// that no other live window of the program has.
class BlankCaption {
 public:
  BlankCaption();
  ~BlankCaption();
  BlankCaption(const BlankCaption&) = delete;
  BlankCaption& operator=(const BlankCaption&) = delete;

  const std::string& text() const { return text_; }  // UTF-8

 private:
  int count_;
  std::string text_;
};

}  // namespace xm
