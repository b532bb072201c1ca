#pragma once

#include <webkit2/webkit2.h>

namespace xm {

// A new web context whose website data belongs to the user and lasts: cookies (SQLite), local
// storage and IndexedDB under $XDG_DATA_HOME/xingmu-huibo, the disk cache under
// $XDG_CACHE_HOME/xingmu-huibo (or, where that cannot be had, in the data directory's "cache").
// One running copy of the program at a time owns that data; a second copy started meanwhile gets a
// context that keeps its data in memory only, so that two engines never write the same files. So
// does a copy that cannot write the data directory; both say so in the browser box.
// `memory` limits the context's web processes.
WebKitWebContext* NewWebContext(WebKitMemoryPressureSettings* memory);

}  // namespace xm
