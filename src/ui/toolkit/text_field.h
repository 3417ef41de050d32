// Native text fields: a frameless, transparent QLineEdit, child of the canvas, placed over its
// render node after every frame (cut to the scroll views around it, hidden when scrolled away),
// while the toolkit paints the fill, the outline (unfocused and focused), the floating label and
// the hint. Every Qt signal reaches its callback through the loop (QtLoop::connect), so a
// callback runs after the key event that caused it has returned. Loop thread only.
//
// A field's identity is its element's key: a new key makes a new field, which takes its initial
// text only then (and focus, with :autofocus).
//
// Properties: :initial-text, :controller (a boxed TextControllerPtr; its text wins over
// :initial-text), :hint, :label, :obscured, :read-only, :digits-only (typed and pasted text
// holding anything but digits is refused), :max-length (UTF-16 units), :select-all-on-focus,
// :autofocus, :on-changed [text], :on-submit [text] (Enter), :on-tap-outside [].
// Nothing a field holds is ever logged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/element.h"

class QLineEdit;

namespace zorva::ui {

class Surface;
class RenderNode;

// The text of a field, shared with code: set from code, it shows in the field; typed, it is here.
class TextController {
 public:
  const std::string& text() const { return text_; }
  // Replaces the text (the cursor goes to its end) and shows it in the attached field.
  void set_text(std::string text);
  int selection_start() const { return selection_start_; }
  int selection_end() const { return selection_end_; }
  // Called after every change, from the field or from code.
  void add_listener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  friend class TextFieldNode;
  void changed();
  std::string text_;
  int selection_start_ = 0;
  int selection_end_ = 0;
  std::function<void()> show_;  // the attached field's refresh
  std::vector<std::function<void()>> listeners_;
};
using TextControllerPtr = std::shared_ptr<TextController>;
inline TextControllerPtr make_text_controller() { return std::make_shared<TextController>(); }

Element text_field(Value props);

// The native widget of a mounted field node (nullptr off a canvas). For tests and the screenshot
// program.
QLineEdit* text_field_widget(const RenderNode& node);

// Places every field of `surface` over its node; the canvas calls it after each frame.
void place_text_fields(Surface& surface);

}  // namespace zorva::ui
