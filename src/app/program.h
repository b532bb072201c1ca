#pragma once

#include <cstdint>

#include "backend.h"
#include "toolkit.h"

// The frame of the program: entry, the message loop and the ways it ends.
namespace xm {

// Prepares the toolkit with the program's windows on `backend`, loads MainWindow and runs the
// message loop until the last program window is gone. Returns 0.
std::int32_t RunProgram(Backend& backend);

// Makes EndProgram and ReportFatalError (declared with the toolkit) end this program: the first
// shuts down what is loaded, the second also says what failed, in an error box or on stderr when
// there is no display. RunProgram installs them too.
void InstallProgramHooks();

void LoadStartupWindow(WindowId window);
void RunMessageLoop();

// Called each time a program window is gone for good: once the main loop runs and no program
// window is left, the loop is told to stop.
void QuitIfNoWindowLeft();

// Cuts off every handler, releases whatever is still loaded and the toolkit's own resources.
void ShutDownProgram();

// The system asks whether the session may end (SIGTERM, SIGHUP): every loaded program window is
// asked; unless one refuses, the program ends without running anything more, saving nothing.
void SessionEnding();

}  // namespace xm
