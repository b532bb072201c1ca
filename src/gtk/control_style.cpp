/*
 * Builds GTK labels, dresses them through Pango attributes and loads one style sheet for the whole
 * screen. MakeLabel sets only wrapping and underscore handling, so a label keeps the theme's look
 * until StyleLabel gives it the colour and font of a description. InstallCompactStyle attaches to
 * the default screen, so GTK must have opened its display first.
 */
#include "control_style.h"

namespace xm {

GtkWidget* MakeLabel(const char* utf8, bool wrap) {
  GtkWidget* label = gtk_label_new(utf8);
  gtk_label_set_line_wrap(GTK_LABEL(label), wrap);
  // Breaks between words where possible, and inside a word that is wider than the label.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
  return label;
}

void StyleLabel(GtkWidget* label, const UnitDesc& desc) {
  const bool centred = desc.align == Align::Center;
  gtk_label_set_justify(GTK_LABEL(label), centred ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
  gtk_label_set_xalign(GTK_LABEL(label), centred ? 0.5f : 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  PangoAttrList* attrs = pango_attr_list_new();
  if (desc.color != nullptr) {
    // Pango takes 16 bits per channel: times 257, 0 stays 0 and 255 becomes 65535, the full range.
    pango_attr_list_insert(
        attrs,
        pango_attr_foreground_new(desc.color->r * 257, desc.color->g * 257, desc.color->b * 257));
  }
  if (desc.font != nullptr) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, desc.font->face);
    // The sign of the height is dropped: -12 and 12 both give 12 pixels. A height of 0 sets
    // neither size nor line height, so the label's inherited size stays.
    const int pixels = desc.font->height < 0 ? -desc.font->height : desc.font->height;
    if (pixels > 0) pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(desc.font->weight));
    pango_font_description_set_style(font,
                                     desc.font->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // The attribute copies the description, which is why it is freed below.
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    if (desc.font->underline)
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (desc.font->strike_out) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_font_description_free(font);
    // Lines as tall as the characters, as the Song faces these texts were laid out for set them.
    if (pixels > 0)
      pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(pixels * PANGO_SCALE));
  }
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
}

void InstallCompactStyle() {
  static const char* const kCss =
      "window.xingmu { font-family: \"Noto Sans CJK SC\", sans-serif; font-size: 9pt; }"
      "window.xingmu button { min-height: 0; min-width: 0; padding: 0 1px; }"
      "window.xingmu entry { min-height: 0; padding: 0 4px; }"
      "window.xingmu checkbutton { padding: 0; }"
      "window.xingmu checkbutton check { margin: 0 3px 0 0; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace xm
