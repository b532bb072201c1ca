/*
 * Lists the descriptions in WindowId order; the static array outlives the returned span.
 */
#include "program_windows.h"

namespace xm {

std::span<const WindowDesc* const> ProgramWindows() {
  static const WindowDesc* const kWindows[] = {&kMainWindowDesc, &kNoticeWindowDesc,
                                               &kToolMenuWindowDesc};
  return kWindows;
}

}  // namespace xm
