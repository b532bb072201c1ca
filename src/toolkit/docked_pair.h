#pragma once

#include "backend.h"

namespace xm {

// A main window and a small window docked against its right edge, level with its top.
struct DockedPair {
  Rect main;
  Rect docked;
  friend bool operator==(const DockedPair&, const DockedPair&) = default;
};

// Who moved the main window last: the program (its own writes, a restore, the start) or the
// user (a drag through the window manager).
enum class DockMover { Program, User };

// Where the two stand on the screen's work area. `docked` is the docked window at its docked
// place; `caption` is the height of the main window's caption bar.
//  - Where the docked window lies wholly on the area, nothing changes.
//  - After the program's move, the main window moves just far enough that both lie wholly on the
//    area. Where the two are wider than the area, the main window goes to the area's left edge,
//    whole, and the docked window to its right edge, over the main window's right end but below
//    its caption bar, so the caption's buttons stay free.
//  - After the user's drag, the main window stays where the user put it and the docked window
//    follows as far as the area allows; where it then covers the main window, it stands below
//    the caption bar.
DockedPair FitDockedPair(Rect main, Rect docked, Rect area, int caption, DockMover mover);

}  // namespace xm
