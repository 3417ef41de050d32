// The pickers of the Speech Recognition section: the setting line (name, value, chevron), the
// options list of an open picker (option rows, the action row, the show-all toggle row), the row
// shown while there is nothing to list, and the indicated title that names the device a choice is
// about. Pure functions of their arguments; taps only call the handlers given. Loop thread only.
//
// An option is a plain value (its own identity and title) or a device option map (:selection-id,
// :title, :subtitle, :missing?). Every option row is one accessibility node (a button labelled by
// selection_semantic_label) that hides its texts and marks.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

// :label, :selected, :open?, :disabled?, :selected-color, :on-toggle [].
Element speech_setting_line(const Value& props);
// :options, :selected, :on-select [option], :indicator, :pending?, :action, :show-device-toggle?,
// :show-all?, :on-toggle-show-all [].
Element speech_setting_options_list(const Value& props);
// :label, :semantic-label, :on-press [], :disabled?.
Element speech_action_row(const Value& props);
Element speech_empty_options_row(const Value& text);
// The title of the option the indicator is about; nil without one, for a failed indicator, or
// when no option has its key.
Value indicated_title(const Value& options, const Value& indicator);

}  // namespace zorva::ui::features::settings
