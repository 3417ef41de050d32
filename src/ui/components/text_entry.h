// Text entry through a sheet: screens that do not edit a text in place open a modal sheet from
// the bottom of the window with a title line and one field (one line, or several with Confirm and
// Cancel), and take the confirmed text back through a controller, callbacks and the sheet's
// result. The boxed text input shows a value and opens that sheet on a press. Loop thread only.
//
// Sheet properties: :title (else :hint), :initial-value (any value, shown as its text), :hint,
// :controller (a boxed ui::TextControllerPtr that receives the confirmed text), :multiline?,
// :obscure-text? (exactly true masks the field), :enabled? (exactly false makes it read-only),
// :on-changed [text], :on-submit [text].
//
// Confirming sets the controller, calls :on-changed, then :on-submit, and closes the sheet with
// the text; every other way out (Escape, Cancel, a press outside a one-line field, the backdrop,
// a downward drag) closes it with nil and touches nothing. A read-only one-line field confirms
// nothing: its sheet can only be closed without a result.
#pragma once

#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui {
class RenderNode;
}

namespace zorva::ui::components::general {

// Shows the sheet above the screen holding `context`; completes with the confirmed text or nil.
async::Future<Value> show_text_input_overlay(RenderNode& context, Value props);

// `child` (dimmed to 55 % when :enabled? is exactly false) with the press ink; a press opens the
// sheet with :value as its initial text. Takes the sheet's properties, :value in place of
// :initial-value.
Element text_input_overlay(Value props, Element child);

// A boxed one-line field that never edits in place. Properties: :controller (its text is the
// value; else :initial-value), :label, :hint, :obscure-text? (truthy shows a star per UTF-16
// unit), :enabled?, :on-changed [text], :on-submitted [text], :value-key (the box's key).
Element text_input(Value props);

}  // namespace zorva::ui::components::general
