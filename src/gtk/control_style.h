#pragma once

#include <gtk/gtk.h>

#include "window_desc.h"

// How the program's controls look: compact controls, labels in their description's font and colour.
namespace xm {

// A label that wraps (or not) and shows underscores as they are.
GtkWidget* MakeLabel(const char* utf8, bool wrap);

// A label painted straight on its window: only the text, in its colour and font.
void StyleLabel(GtkWidget* label, const UnitDesc& desc);

// Controls keep the small sizes of their descriptions instead of the theme's roomy minimums.
// Applies to windows with the style class "xingmu".
void InstallCompactStyle();

}  // namespace xm
