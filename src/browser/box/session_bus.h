#pragma once

namespace xm {

// Whether the desktop has a session bus to ask: GLib would otherwise try to start one for the
// display.
bool SessionBusKnown();

}  // namespace xm
