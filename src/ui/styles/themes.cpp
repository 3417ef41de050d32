/*
 * Maps the base colours onto the toolkit's colour scheme and onto one theme, which is built on the
 * first call to app_theme() and shared by reference from then on.
 */
#include "ui/styles/themes.h"

#include "ui/styles/qcolor.h"

namespace zorva::app::styles::themes {

ui::ColorScheme dark_color_scheme() {
  ui::ColorScheme s;
  s.dark = true;
  s.primary = qcolor(accent_primary);
  s.on_primary = qcolor(bg_primary);
  s.secondary = qcolor(accent_primary);
  s.on_secondary = qcolor(bg_primary);
  s.error = qcolor(error_color);
  s.on_error = qcolor(bg_primary);
  s.surface = qcolor(bg_surface);
  s.on_surface = qcolor(text_primary);
  return s;
}

const ui::Theme& app_theme() {
  // Code that needs other colours changes a copy, as visual_style::theme_data() does.
  static const ui::Theme theme = [] {
    ui::Theme t;
    t.colors = dark_color_scheme();
    t.page = qcolor(bg_primary);
    t.canvas = qcolor(bg_surface);
    t.divider = qcolor(border_subtle);
    t.app_bar.background = qcolor(bg_surface);
    t.app_bar.foreground = qcolor(text_primary);
    t.app_bar.elevation = 0;
    return t;
  }();
  return theme;
}

}  // namespace zorva::app::styles::themes
