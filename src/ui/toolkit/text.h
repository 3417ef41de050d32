// Text: always plain (never markup), laid out with QTextLayout, one layout per text node, reshaped
// only when the text, its style or the offered width changes. Loop thread only.
//
// Options (a Value map):
//   :style       a text style map (text_style.h); absent entries come from the theme's body text
//                and its :shadows, [{:color c :offset [x y] :blur b}], are drawn under the text
//   :max-lines   an int; lines beyond it are dropped
//   :ellipsis    (default true with :max-lines) the last kept line ends in "…" when text was cut
//   :soft-wrap   (default true) lines break at word boundaries to fit the width
//   :align       :start (default) :center :end :justify
#pragma once

#include <string>
#include <vector>

#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

class RenderNode;

Element text(std::string content, Value options = Value());

// Runs of differently styled text in one paragraph: [{:text "..." :style {...}} ...].
Element rich_text(Value spans, Value options = Value());

// What a text node shows at its laid-out width ("…" ending a line that was cut); empty for
// any other node.
QString shown_text(const RenderNode& node);

// Text layouts made over the life of the process (tests read the difference).
std::uint64_t text_shapes();

// The size `content` takes in `style` within `max_width` (soft-wrapped), without a node.
QSizeF measure_text(const std::string& content, const TextStyle& style, double max_width = kInfinity);
// The same for rich_text(spans, options) over `theme_body`, shaped as its node would shape it.
QSizeF measure_rich_text(Value spans, Value options, const TextStyle& theme_body, double max_width = kInfinity);

}  // namespace zorva::ui
