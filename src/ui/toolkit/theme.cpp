/*
 * Blends two themes for a position t between them, 0 giving the first and 1 the second. Both
 * functions start from a copy of the nearer theme and then overwrite the fields that can change
 * gradually. Whatever is not overwritten, such as sizes, durations and opacities, therefore jumps
 * to the target's value at t = 0.5.
 */
#include "ui/toolkit/theme.h"

namespace zorva::ui {

// The dark flag is the one field left to the copy, so it flips at the midpoint while the colours
// are still moving. A colour added to the scheme needs its own line here, or it will flip too.
ColorScheme ColorScheme::lerp(const ColorScheme& to, double t) const {
  ColorScheme c = t < 0.5 ? *this : to;
  c.primary = lerp_color(primary, to.primary, t);
  c.on_primary = lerp_color(on_primary, to.on_primary, t);
  c.secondary = lerp_color(secondary, to.secondary, t);
  c.on_secondary = lerp_color(on_secondary, to.on_secondary, t);
  c.surface = lerp_color(surface, to.surface, t);
  c.on_surface = lerp_color(on_surface, to.on_surface, t);
  c.background = lerp_color(background, to.background, t);
  c.on_background = lerp_color(on_background, to.on_background, t);
  c.error = lerp_color(error, to.error, t);
  c.on_error = lerp_color(on_error, to.on_error, t);
  return c;
}

Theme Theme::lerp(const Theme& to, double t) const {
  Theme r = t < 0.5 ? *this : to;
  r.colors = colors.lerp(to.colors, t);
  r.page = lerp_color(page, to.page, t);
  r.canvas = lerp_color(canvas, to.canvas, t);
  r.divider = lerp_color(divider, to.divider, t);
  r.app_bar.background = lerp_color(app_bar.background, to.app_bar.background, t);
  r.app_bar.foreground = lerp_color(app_bar.foreground, to.app_bar.foreground, t);
  // Elevation is a plain number and blends linearly: from 4 to 0 at t = 0.25 it is 3.
  r.app_bar.elevation = app_bar.elevation + (to.app_bar.elevation - app_bar.elevation) * t;
  r.slider.active_track = lerp_color(slider.active_track, to.slider.active_track, t);
  r.slider.inactive_track = lerp_color(slider.inactive_track, to.slider.inactive_track, t);
  r.slider.thumb = lerp_color(slider.thumb, to.slider.thumb, t);
  r.slider.overlay = lerp_color(slider.overlay, to.slider.overlay, t);
  r.toggle.inactive_thumb = lerp_color(toggle.inactive_thumb, to.toggle.inactive_thumb, t);
  r.toggle.inactive_track = lerp_color(toggle.inactive_track, to.toggle.inactive_track, t);
  r.ink.hover = lerp_color(ink.hover, to.ink.hover, t);
  r.ink.highlight = lerp_color(ink.highlight, to.ink.highlight, t);
  r.ink.splash = lerp_color(ink.splash, to.ink.splash, t);
  // Text styles blend colour and size but switch weight and family halfway.
  r.text.body = text.body.lerp(to.text.body, t);
  r.text.label = text.label.lerp(to.text.label, t);
  r.text.title = text.title.lerp(to.text.title, t);
  r.scrollbar.thumb = lerp_color(scrollbar.thumb, to.scrollbar.thumb, t);
  r.sheet.backdrop = lerp_color(sheet.backdrop, to.sheet.backdrop, t);
  r.tooltip.background = lerp_color(tooltip.background, to.tooltip.background, t);
  r.focus.color = lerp_color(focus.color, to.focus.color, t);
  r.focus.edge_color = lerp_color(focus.edge_color, to.focus.edge_color, t);
  return r;
}

}  // namespace zorva::ui
