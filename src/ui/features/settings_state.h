// The settings sections' local state: process-wide cells (screen state, never in the store),
// reset per signed-in user; the rebuild callback through which handlers change them; the view
// state the Settings tab host derives from them on every build; the speech language table, the
// help links and the settings text element. Loop thread only.
//
// Invariants:
// (1) The cells live from first use to the end of the process; closing the Settings tab keeps
//     them. A build for another user resets the speech group and the account group (never the
//     others); a build for the same user resets nothing.
// (2) A handler writes cells only inside a change it hands to its rebuild callback, unless its
//     documentation says it writes directly (in-flight flags set before the first wait).
// (3) view_state() reads the cells at the moment of the call and nothing else but the
//     microphone's preferred target key.
#pragma once

#include <functional>
#include <optional>

#include "app/state/cell.h"
#include "audio/contracts/audio_input_runtime.h"
#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

// A change writes settings cells; the rebuild callback runs it at once and then rebuilds the
// Settings tab (still applying it when the tab is gone, skipping only the rebuild).
using Change = std::function<void()>;
using Rebuild = std::function<void(const Change& change)>;

// The cells; "none" is nil. Keys of the view state are named in view_state().
struct Cells {
  Value selected_category;                     // keyword or nil
  Value speech_open_dropdown;                  // :language, :microphone, :output or nil
  Value speech_selected_language = "English";  // a label of the language table
  Value speech_settings_user_id;
  Value speech_selected_microphone;  // target key
  Value speech_selected_output;
  Value speech_microphone_options = Value::vector();
  Value speech_output_options = Value::vector();
  bool show_all_input_devices = false;
  bool show_all_output_devices = false;
  bool speech_input_has_additional_devices = false;
  bool speech_output_has_additional_devices = false;
  bool speech_microphones_initialized = false;
  bool speech_microphone_loading = false;
  bool speech_output_loading = false;
  Value speech_microphone_error;  // text
  Value speech_output_error;
  Value speech_microphone_failure;  // failure record {:key :reason :binding}
  Value speech_output_failure;
  bool speech_microphone_selecting = false;
  bool speech_output_selecting = false;
  Value speech_shared_device_confirmation;  // {:role :option :pairing :output}
  bool speech_local_asr_changing = false;
  bool microphone_permission_required = false;
  Value relisting = Value::map();  // role -> :running | :dirty
  Value account_settings_user_id;
  Value account_display_name_draft = "";
  bool account_display_name_editing = false;
  bool account_display_name_saving = false;
  Value account_display_name_error;
  bool sign_out_confirm_visible = false;
  std::int64_t sign_out_confirm_seq = 0;
  bool account_export_running = false;
  Value account_export_message;
  Value session_settings_message;  // why the last change of the session's settings was refused
};

Cells& cells();
// The drag state of the change-sensitivity sliders: a watched cell, initially the empty map.
Ref<app::state::Cell> change_sensitivity_drag();

// The six categories in display order.
const Value& category_order();

// Resets the speech group when `:current-user-id` changes, the account group likewise, lets the
// display-name draft follow `:current-user-display-name` unless it is being edited or saved, and
// takes the label of `:speech-language` (a code) when the table has one. Never rebuilds.
void sync_settings_local_state(const Value& args);
// The first listing for the current user, once: the show-all flags from the account's stored
// settings, then the microphones, then the outputs. Completes when the output listing is done,
// or at once with nil when already started.
async::Task<void> ensure_speech_microphones_initialized(Rebuild rebuild, Value user_id);
// Whether the microphone-permission gate is up; when it has just been lifted, relists the
// microphones (not awaited).
bool sync_microphone_permission(const Rebuild& rebuild, const Value& listening_error,
                                const std::optional<audio::InputRuntimeSnapshot>& snapshot);

// The preferred microphone key while no microphone choice is being applied (when there is one),
// else the selected-microphone cell.
Value stored_microphone_id();
// The 33-entry map the sections read.
Value view_state();
// Options of a column as tall as its children, which it aligns at the start.
Value start_column();

// Label -> code ("Auto-detect" -> ""), and code -> label.
const Value& speech_language_codes();
const Value& speech_language_labels();
// The labels in the pickers' order.
const Value& speech_language_options();
// [{:label :url}] in display order; the addresses are build settings.
const Value& help_feedback_links();

// Options: :font-size (14), :font-weight, :color (white), :height, :max-lines, :ellipsis.
Element settings_copy(const Value& text, const Value& options = Value());

// A web build on a phone; this build is neither, so the no-argument form is false.
bool is_mobile_web(bool web, const Value& platform);
bool is_mobile_web();

}  // namespace zorva::ui::features::settings
