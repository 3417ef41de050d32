// The fixed theme of the application, made of the base colours (app/styles/themes.h): a dark
// colour scheme and the theme the application root gives every screen. What they leave out keeps
// the toolkit's dark defaults. Loop thread.
#pragma once

#include "app/styles/themes.h"
#include "ui/toolkit/theme.h"

namespace zorva::app::styles::themes {

// Primary and secondary accent-primary, on them bg-primary; error error-color, on it bg-primary;
// surface bg-surface, on it text-primary.
ui::ColorScheme dark_color_scheme();

// dark_color_scheme(), page bg-primary, canvas bg-surface, divider border-subtle, an app bar of
// bg-surface with text-primary and no elevation.
const ui::Theme& app_theme();

}  // namespace zorva::app::styles::themes
