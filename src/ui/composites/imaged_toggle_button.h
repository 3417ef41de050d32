// The picture tile with which a mood, location or scene is chosen, and the one-line label drawn
// over it. The tile shows the option's picture, darkened and desaturated while it is neither
// chosen nor under the pointer, in five visual states (idle, hovered, selected, disabled,
// loading) and one look per visual style; in the simple style the picture is framed by a zoom
// and an offset from a table keyed by its file name. Holds no subscription: the visual style and
// the colour tokens are read at each build. Loop thread only.
//
// Option map of imaged_toggle_button (every key optional):
//   :image-asset      picture path ("assets/images/<key>.png"); nil or "" draws a plain box
//   :label            element shown when :label-builder is absent or gives nil or false
//   :label-builder    function value of {:selected? :hovered?} returning the label
//   :label-padding    [left top right bottom] round the label (12 left and right)
//   :selected?        truthy: chosen
//   :enabled?         only false disables
//   :loading?         only true is loading
//   :on-press []      called on a tap while interactive (enabled and not loading)
//   :width, :height   the tile's size (the parent's width; 52 high)
//   :border-radius    16 in the fancy style, 999 (pill ends) in the simple style
//   :expand?          exactly true: fill the parent, ignoring :width and :height
//   :image-zoom, :image-offset-x, :image-offset-y   the simple style's framing; a given number,
//                     0 included, wins over the table
//   :as-hovered?      exactly true: drawn hovered at all times and never selected
//
// Invariants:
// (1) The hover flag belongs to one call: every call starts it false, so a rebuild of the parent
//     shows the tile unhovered until the pointer next enters it.
// (2) A tile that is not interactive takes no tap and shows no ink.
// (3) A picture is desaturated once per decoded picture and size, never per frame; while a new
//     path decodes, the old picture stays.
#pragma once

#include <array>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::composites::general {

inline constexpr double kImagedToggleHeight = 52;

// The framing key of a picture path: lower-cased, without its folders and its extension.
std::string image_transform_key(const Value& path);
// Key text -> map of the framing entries it overrides (:zoom, :offset-x, :offset-y).
const Value& image_transform_overrides();
// {:zoom 3.8 :offset-x 0.0 :offset-y 0.0} with the path's row of the overrides laid over it.
Value image_transform_defaults(const Value& path);

// The colour matrix that keeps a quarter of a picture's saturation: rows red, green, blue,
// alpha; columns red, green, blue, alpha, constant.
using ColorMatrix = std::array<std::array<double, 5>, 4>;
const ColorMatrix& desaturated_image_filter();

// The picture fitted whole inside the box, centred; a plain bg-elevated box for nil or "".
Element image_background(const Value& path);

Element imaged_toggle_button(const Value& props);

// The label over a picture: an optional icon, then one line of text cut with an ellipsis, in
// the colour of the selection and the style, with a dark shadow.
//   :text        any value, shown as its display text
//   :icon        a glyph name; :icon-size (16)
//   :text-style  a style map: the base style (fancy: its colour and weight are replaced)
//   :selected?   nil counts as true
Element imaged_toggle_button_label(const Value& props);

}  // namespace zorva::ui::composites::general
