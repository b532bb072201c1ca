#include <cstring>
#include <memory>

#include "box/browser_box.h"
#include "box/page_windows.h"
#include "downloads/downloads.h"
#include "filters/filter_compiler.h"
#include "gtk_backend.h"
#include "program.h"

// The program takes no arguments of the user's. It starts itself with one to compile the ad
// filter lists in a process of its own, which needs no display.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], xm::kCompileFiltersArgument) == 0) {
    return xm::CompileFilterLists();
  }
  xm::InstallProgramHooks();
  std::unique_ptr<xm::Backend> backend = xm::OpenGtkBackend({
      .session_ending = [] { xm::SessionEnding(); },
      .make_browser = [](const xm::UnitState& settings) -> std::unique_ptr<xm::BrowserControl> {
        return std::make_unique<xm::BrowserBox>(settings);
      },
      // Downloads still running stop and leave nothing; the windows pages opened close.
      .shut_down =
          [] {
            xm::EndDownloads();
            xm::ClosePageWindows();
          },
  });
  if (!backend) xm::ReportFatalError("无法连接到图形显示（未设置 DISPLAY 或无法打开）", 0);
  const std::int32_t code = xm::RunProgram(*backend);
  xm::ShutDownProgram();
  return code;
}
