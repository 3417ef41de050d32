// The number in a playback channel's volume row: the live volume as a whole number that the user
// can retype. On the desktop a press turns it into a digits-only field in place, committed by
// Enter or a press outside it; on the mobile layout a press opens the text-entry sheet. A
// committed number from 0 to 100 becomes the channel's live and ghost level at once (unmuting
// it) and is saved for the signed-in user; anything else is reverted without a word.
// Loop thread only.
//
// (1) Each channel has one text controller and one editing flag for the life of the process,
//     shared by every value field of that channel; they outlive the field, so a row rebuilt while
//     its field is open comes back open with the text typed so far.
// (2) Only the exact value true of the editing flag counts as editing.
// (3) Nothing reaches the store or the preferences before a commit.
//
// volume_value_field: :volume-key (:music or :ambience; another raises "Unsupported volume
// key."), :live-value (0 … 100; nil shows "0"), :scale (1.0; also for nil and false), :mobile?
// (edit through the sheet). Other keys are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::components::general {

inline constexpr double kVolumeValueWidth = 34;
inline constexpr double kVolumeValueHeight = 28;
inline constexpr double kVolumeValueFontSize = 13;
inline constexpr double kVolumeValueFieldPadding = 6;

// The channel's text controller, made (empty) on first use.
TextControllerPtr volume_value_controller(const Value& volume_key);
// {<volume key> <editing flag>} for the channels whose field has been opened or committed.
const Value& volume_value_editing();

// The whole number shown for a volume: halves round up (from the double's exact value); nil,
// false, anything but a number, NaN, an infinity and a value beyond the 64-bit range show "0".
std::string rounded_volume_text(const Value& value);

// The level a typed entry asks for: white space trimmed at both ends, a decimal whole number with
// an optional sign, of any length; nothing when it does not parse or lies outside 0 … 100.
std::optional<int> volume_entry_level(std::string_view entry);

// `channel` as a title: its name with the first letter in upper case, then " volume".
std::string volume_title(const Value& volume_key);

Element volume_value_field(const Value& props);

}  // namespace zorva::ui::components::general
