/*
 * Keeps one shared ProgramState that ties together startup, the message loop and the ways the
 * program ends. RunProgram builds the toolkit on the backend, loads the first window and loops
 * until quit_posted is set, which happens once no window is left. Fatal errors and an ending
 * session don't wait for the loop: they end the process through the hooks.
 */
#include "program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "text/encoding.h"
#include "program_windows.h"

namespace xm {
namespace {

class ProgramState final : public ProgramHooks {
 public:
  void WindowGone() override { QuitIfNoWindowLeft(); }
  [[noreturn]] void FatalError(std::string_view what, std::int32_t code) override;
  [[noreturn]] void End(std::int32_t code) override;
  bool QuitPosted() const override { return quit_posted; }

  Backend* backend = nullptr;
  std::unique_ptr<Toolkit> toolkit;
  bool loop_started = false;
  bool quit_posted = false;
  bool shut_down = false;
};

ProgramState& State() {
  static ProgramState state;
  return state;
}

}  // namespace

void InstallProgramHooks() {
  SetProgramHooks(&State());
}

std::int32_t RunProgram(Backend& backend) {
  ProgramState& s = State();
  InstallProgramHooks();
  s.backend = &backend;
  s.toolkit = std::make_unique<Toolkit>(backend, ProgramWindows(), s);
  SetCurrentToolkit(s.toolkit.get());
  LoadStartupWindow(MainWindow);
  RunMessageLoop();
  return 0;
}

void LoadStartupWindow(WindowId window) {
  if (!LoadWindow(window, std::nullopt, false)) ReportFatalError("无法创建启动窗口", 0);
}

void RunMessageLoop() {
  ProgramState& s = State();
  s.loop_started = true;
  // A window that went away while loading found loop_started still false and posted no quit, so
  // without this check the loop would have nothing to stop it.
  if (!s.toolkit->AnyWindowLoaded()) return;
  while (!s.quit_posted) s.backend->RunOnce();
}

void QuitIfNoWindowLeft() {
  ProgramState& s = State();
  // Testing loop_started first also keeps a call made before RunProgram from using a null toolkit.
  if (!s.loop_started || s.toolkit->AnyWindowLoaded()) return;
  s.quit_posted = true;
  s.backend->Wake();
}

void ShutDownProgram() {
  ProgramState& s = State();
  if (s.shut_down) return;
  // Set before the work, so a call that comes back here during shutdown returns at once.
  s.shut_down = true;
  if (s.toolkit) {
    s.toolkit->ShutDown();
  } else if (s.backend != nullptr) {
    s.backend->ShutDown();
  }
}

void ProgramState::End(std::int32_t code) {
  ShutDownProgram();
  // _Exit neither flushes stdio nor runs static destructors, so buffered output must be written
  // here.
  std::fflush(nullptr);
  std::_Exit(code);
}

void ProgramState::FatalError(std::string_view what, std::int32_t code) {
  if (toolkit) toolkit->CutOffDispatch();
  std::string message = "程序运行时出错：" + std::string(what);
  if (code != 0) message += "（代码 " + std::to_string(code) + "）";
  std::fprintf(stderr, "xingmu-huibo: %s\n", message.c_str());
  if (backend != nullptr) {
    constexpr int kErrorOk = 0x10;
    std::string text = Utf8ToCp936(message);
    std::string title = Utf8ToCp936("星幕汇播");
    if (toolkit) {
      toolkit->ShowMessageBox(text, kErrorOk, title, std::nullopt);
    } else {
      backend->MessageBox(text, MessageBoxStyleFromFlags(kErrorOk), title);
    }
  }
  // The given code appears only in the message; a parent process sees exit status 255.
  EndProgram(-1);
}

void SessionEnding() {
  ProgramState& s = State();
  if (s.toolkit && !s.toolkit->QueryEndSession()) return;
  EndProgram(0);
}

}  // namespace xm
