// What the Settings tab hands each settings section on a build: pure functions from the tab's
// props, its held store values, the settings view state and the rebuild callback to the props
// maps of the sections. The callbacks they make start their operation and never wait for it.
// Loop thread only.
#pragma once

#include <string>

#include "audio/contracts/audio_input_runtime.h"
#include "core/value.h"
#include "ui/features/settings_audio.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::session_context {

// One build of the tab body: the tab's props (:authority :mobile? :fill? :show-title?), the held
// values by their names (keywords), the view state read once, and the rebuild callback.
struct SettingsBuild {
  Value props;
  Value values;
  Value view_state;
  settings::Rebuild rebuild;

  Value v(const char* name) const { return values.get(Value::keyword(name)); }
};

// The watched playback transition flag when set, else whether the loading action is a playback
// transition.
bool is_playback_busy(const Value& values);
// The loading action is :update-session-settings.
bool is_settings_saving(const Value& values);
// The e-mail as text with surrounding blanks trimmed; "" for nil or anything else not text.
std::string account_email(const Value& email);

Value account_section_props(const SettingsBuild& b);
Value session_management_section_props(const SettingsBuild& b);
// :override-location-styles? is whether the held override text parses to a frame.
Value frame_controls_props(const Value& values);
Value help_feedback_section_props(const SettingsBuild& b);
Value admin_section_props();

// The held :ui/listening-readiness as the input runtime's snapshot: nothing before one was
// recorded; otherwise its readiness, generation and failure, with the runtime's binding, target
// and endpoint loss while the runtime's current snapshot is of the same generation.
std::optional<audio::InputRuntimeSnapshot> stored_input_snapshot(const Value& stored);

// What the speech section host is given on each build of the body.
struct SpeechHostValues {
  settings::Rebuild rebuild;
  Value view_state;
  bool microphone_permission_required = false;
  Value current_user_id;
  Value listening_readiness;
  Value microphone_sensitivity_db;
  Value asr_provider;
};
// The 35 keys of the Speech Recognition/Audio section, with the host's latest output snapshot.
Value speech_section_props(const SpeechHostValues& h, const settings::OutputSnapshot& output);

}  // namespace zorva::ui::features::session_context
