// Offscreen layers: a subtree painted into a transparent image covering part of the window, then
// composited as one picture (group opacity, anti-aliased clips). Loop thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <functional>

#include "ui/toolkit/paint_context.h"

namespace zorva::ui {

// Paints `paint` into a transparent layer over `area` (window coordinates) and returns it, at the
// context's pixel ratio. Inside, the painter keeps the caller's world transform and clip to the
// damage, so nodes paint and cull exactly as they would on the window. REQUIRES: `area` is not
// empty.
QImage paint_layer(PaintContext& ctx, QRect area, const std::function<void(PaintContext& layer)>& paint);

// Draws a layer made by paint_layer back over `area`, at `opacity`.
void composite_layer(PaintContext& ctx, QRect area, const QImage& layer, double opacity = 1);

}  // namespace zorva::ui
