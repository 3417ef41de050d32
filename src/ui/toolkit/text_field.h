// Native text fields: a frameless, transparent QLineEdit (one line) or QPlainTextEdit (several),
// child of the canvas, placed over its render node after every frame (cut to the scroll views
// around it and to what later overlay entries and stacked layers cover, hidden when nothing of it
// shows), while the toolkit paints the fill, the outline (unfocused and focused), the floating
// label and the hint. Every Qt signal reaches its callback through the loop (QtLoop::connect), so
// a callback runs after the key event that caused it has returned. Loop thread only.
//
// A field's identity is its element's key: a new key makes a new field, which takes its initial
// text only then (and focus, with :autofocus).
//
// Properties: :initial-text, :controller (a boxed TextControllerPtr; its text wins over
// :initial-text), :hint, :label, :obscured, :read-only, :digits-only (typed and pasted text
// holding anything but digits is refused), :max-length (UTF-16 units; at most 32767 on one line, the
// line edit's own limit, and none by default on several), :select-all-on-focus, :autofocus, :focus-request (whenever it
// changes to a value other than nil, the field takes the focus, as it next shows), :on-changed [text], :on-submit
// [text] (Enter, one line only), :on-tap-outside [].
// One line only: :compact-padding (a number: the field is one text line high plus that space above
// and below, with no space at the sides), :dense true (one text line high with 10 above and below
// and 8 at the sides, the floating label's space added) and :text-align (:center centres the
// text; else left).
// Several lines: :multiline true, :min-lines (3) and :max-lines (10): the field grows with its
// text from the one to the other, then scrolls; Enter starts a new line. An obscured field is
// always one line.
// Looks (the theme's otherwise): :style (a text style map), :hint-color, :label-color, :fill-color,
// :outline-color, :focused-outline-color, :outline-width, :focused-outline-width (the outline
// width otherwise), :radius; :label-style and :floating-label-style are merged over the resting
// and the floating label's own.
// Nothing a field holds is ever logged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/element.h"

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace zorva::ui {

class Surface;
class RenderNode;

// The text of a field, shared with code: set from code, it shows in the field; typed, it is here.
class TextController {
 public:
  const std::string& text() const { return text_; }
  // Replaces the text (the cursor goes to its end) and shows it in the attached field.
  void set_text(std::string text);
  // The selection in UTF-16 units; start == end is the cursor. It follows the field.
  int selection_start() const { return selection_start_; }
  int selection_end() const { return selection_end_; }
  // Selects [start, end) (clamped to the text) and shows it in the attached field.
  void set_selection(int start, int end);
  // Called after every change of the text or the selection, from the field or from code.
  void add_listener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  friend class TextFieldNode;
  void changed();
  std::string text_;
  int selection_start_ = 0;
  int selection_end_ = 0;
  std::function<void()> show_;  // the attached field's refresh (text and selection)
  std::vector<std::function<void()>> listeners_;
};
using TextControllerPtr = std::shared_ptr<TextController>;
inline TextControllerPtr make_text_controller() { return std::make_shared<TextController>(); }

Element text_field(Value props);

// The native widget of a mounted field node (nullptr off a canvas, or for the other form). For
// tests and the screenshot program.
QLineEdit* text_field_widget(const RenderNode& node);
QPlainTextEdit* text_area_widget(const RenderNode& node);

// Places every field of `surface` over its node; the canvas calls it after each frame.
void place_text_fields(Surface& surface);

}  // namespace zorva::ui
