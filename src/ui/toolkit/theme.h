// The theme and the media a build context answers: plain values. The theme holds the toolkit's
// standard looks (dark defaults) that screens fill in or leave; the media the window's size, pixel
// ratio and insets (0 on this desktop), settable in tests.
#pragma once

#include <QColor>
#include <QSizeF>

#include "ui/toolkit/geometry.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

struct ColorScheme {
  bool dark = true;
  QColor primary{0x90, 0xca, 0xf9};
  QColor on_primary{0x0d, 0x0d, 0x0d};
  QColor secondary{0x80, 0xcb, 0xc4};
  QColor on_secondary{0x0d, 0x0d, 0x0d};
  QColor surface{0x1e, 0x1e, 0x1e};
  QColor on_surface{0xff, 0xff, 0xff};
  QColor background{0x12, 0x12, 0x12};
  QColor on_background{0xff, 0xff, 0xff};
  QColor error{0xcf, 0x66, 0x79};
  QColor on_error{0x0d, 0x0d, 0x0d};
  ColorScheme lerp(const ColorScheme& to, double t) const;
  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

struct AppBarTheme {
  QColor background{0x21, 0x21, 0x21};
  QColor foreground{0xff, 0xff, 0xff};
  double elevation = 4;
  friend bool operator==(const AppBarTheme&, const AppBarTheme&) = default;
};

struct SliderTheme {
  QColor active_track{0x90, 0xca, 0xf9};
  QColor inactive_track{0x90, 0xca, 0xf9, 0x3d};
  QColor thumb{0x90, 0xca, 0xf9};
  double track_height = 4;
  QColor overlay{0x90, 0xca, 0xf9, 0x1f};  // the pressed thumb's halo (a slider's own colour wins)
  double thumb_radius = 10;
  double halo_radius = 20;  // the pressed thumb's halo
  double track_inset = 20;  // the track stops this far from each end
  friend bool operator==(const SliderTheme&, const SliderTheme&) = default;
};

// The on/off switch's off position; its on colours come from the caller or the primary colour.
struct SwitchTheme {
  QColor inactive_thumb{0xbd, 0xbd, 0xbd};
  QColor inactive_track{0xff, 0xff, 0xff, 0x4d};
  double disabled_opacity = 0.38;  // of every colour of a switch without a handler
  friend bool operator==(const SwitchTheme&, const SwitchTheme&) = default;
};

// The ink of press areas: a hover tint, a pressed highlight and a splash that spreads from the
// press, all clipped to the area's shape.
struct InkTheme {
  QColor hover{0xff, 0xff, 0xff, 0x0a};
  QColor highlight{0xff, 0xff, 0xff, 0x14};
  QColor splash{0xff, 0xff, 0xff, 0x24};
  int splash_ms = 300;  // the splash's spread over the whole shape
  int fade_ms = 250;    // its fade after the release
  friend bool operator==(const InkTheme&, const InkTheme&) = default;
};

struct ScrollbarTheme {
  QColor thumb{0xff, 0xff, 0xff, 0x50};
  double thickness = 6;
  double min_length = 24;
  friend bool operator==(const ScrollbarTheme&, const ScrollbarTheme&) = default;
};

// Bottom sheets and the backdrop modal entries dim the page with.
struct SheetTheme {
  double max_width = 640;
  double max_height_share = 0.9;  // of the window's height
  QColor backdrop{0, 0, 0, 0x8a};
  int rise_ms = 250;
  friend bool operator==(const SheetTheme&, const SheetTheme&) = default;
};

struct TooltipTheme {
  QColor background{0x61, 0x61, 0x61, 0xe6};
  int hover_delay_ms = 500;
  friend bool operator==(const TooltipTheme&, const TooltipTheme&) = default;
};

// The mark on the control that has the keyboard's focus: a light ring just inside its shape,
// between two dark ones, so that some of it stands out on light and on dark colours alike.
struct FocusTheme {
  QColor color{0xff, 0xff, 0xff};
  double width = 2;
  QColor edge_color{0x00, 0x00, 0x00};
  double edge_width = 1;
  friend bool operator==(const FocusTheme&, const FocusTheme&) = default;
};

struct TextTheme {
  TextStyle body{};  // 14 px, 400
  TextStyle label{QColor(0xff, 0xff, 0xff), 14, 500};
  TextStyle title{QColor(0xff, 0xff, 0xff), 22, 400};
  friend bool operator==(const TextTheme&, const TextTheme&) = default;
};

struct Theme {
  ColorScheme colors;
  QColor page{0x12, 0x12, 0x12};    // behind a screen
  QColor canvas{0x12, 0x12, 0x12};  // behind everything drawn
  QColor divider{0xff, 0xff, 0xff, 0x1f};
  AppBarTheme app_bar;
  SliderTheme slider;
  SwitchTheme toggle;  // the on/off switch
  InkTheme ink;
  TextTheme text;
  ScrollbarTheme scrollbar;
  SheetTheme sheet;
  TooltipTheme tooltip;
  FocusTheme focus;

  Theme lerp(const Theme& to, double t) const;
  friend bool operator==(const Theme&, const Theme&) = default;
};

struct Media {
  QSizeF size{1280, 720};  // logical pixels
  double pixel_ratio = 1;
  Insets padding;      // safe-area insets: 0 on this desktop
  Insets view_insets;  // on-screen keyboard: 0 on this desktop
  friend bool operator==(const Media&, const Media&) = default;
};

// The reference mobile size the mobile branches are checked at.
inline QSizeF reference_mobile_size() { return {6400.0 / 7, 2880.0 / 7}; }

}  // namespace zorva::ui
