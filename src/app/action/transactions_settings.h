// Session settings that apply to everybody in the session (the prompts of proposed changes, guest
// audio, analysis details, the two change sensitivities) and the stream-friendly filter. Each
// setter shows the new value at once (the UI flag first, where there is one, then the session
// attribute), sends it, and leaves the confirmation to the reply's snapshot. A refused or failed
// request shows the session's own value again: each value it wrote that nothing has replaced
// since goes back to what it was before (the refusal's text is the action's error message).
// Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// The four prompt flags: UI flag, then submit_session_settings of the one key.
async::Task<Value> set_prompt_mood_changes(Value on);
async::Task<Value> set_prompt_location_changes(Value on);
async::Task<Value> set_prompt_scene_changes(Value on);
async::Task<Value> set_guest_audio_prompts_changes(Value on);
async::Task<Value> set_show_transcript_analysis_details(Value on);
// Any value, normalized into the change-sensitivity range before it is stored and sent.
async::Task<Value> set_mood_change_sensitivity(Value sensitivity);
async::Task<Value> set_location_change_sensitivity(Value sensitivity);

// Writes the settings on the current session and sends :update-session-settings with the map and
// :session-id; without a session {:success false :error {:code :no-active-session :message "No
// active session to update settings."}}.
async::Task<Value> submit_session_settings(Value settings);
// The session attributes of the settings map's known keys (by presence; sensitivities normalized).
Value session_settings_local_tx(const Value& settings);
// One transaction on the current session; nil without a session or without known keys.
Value write_session_settings_local(const Value& settings);

// The UI flag (also without a session), then the session attribute, and :set-stream-friendly-filter
// inside a track change, since the filter decides which music may play.
async::Task<Value> submit_stream_friendly_selection(Value on);

}  // namespace zorva::app::state::transactions
