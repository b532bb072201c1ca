#pragma once

namespace xm {

// Makes the notice's own serif font (notice-serif.otf, the glyphs of its texts only; data/fonts)
// known to fontconfig, from next to the program's file (a build tree) or else from the program's
// data directory. The notice's face list names it before the system's serif CJK font, which would
// otherwise be mapped whole for a few dozen characters. Without the file nothing changes. Call
// before the first text is laid out.
void AddNoticeFont();

}  // namespace xm
