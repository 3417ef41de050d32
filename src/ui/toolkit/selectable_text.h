// Selectable text: a paragraph of runs ([{:text "..." :style {...}} ...], or one plain text) the
// pointer selects across (press and drag); Ctrl+C on the canvas or the context menu's "Copy" puts
// the selection on the clipboard as plain text. One selection per window: a press in another
// selectable text starts a new one. Shown as plain text, never as markup. Loop thread only.
#pragma once

#include <QPointF>
#include <string>

#include "ui/toolkit/element.h"

namespace zorva::ui {

class Surface;
class RenderNode;

// Options: :style (the base style, over the theme's body text).
Element selectable_text(Value spans, Value options = Value());
inline Element selectable_text(std::string text, Value options = Value()) {
  return selectable_text(Value::vector({Value::map({{Value::keyword("text"), Value(std::move(text))}})}),
                         std::move(options));
}

// The text selected in `surface` (empty when none).
std::string selected_text(const Surface& surface);
// Copies the selection to the clipboard. Returns false when nothing is selected.
bool copy_selection(const Surface& surface);
// The selectable text under a window point holding a selection, or nullptr (the context menu's
// anchor).
const RenderNode* selection_at(const Surface& surface, QPointF window_point);

}  // namespace zorva::ui
