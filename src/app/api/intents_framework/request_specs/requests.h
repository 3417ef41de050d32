// The request specs of the intents: for each intent, which payload keys it must hold
// (:required), which it may hold (:optional), the check each value must pass, and for some a
// rule over the whole payload (:predicate). Loop thread only.
//
// A spec is a map {:required {key check} :optional {key check} :predicate check}; a check is a
// Check object (check.h). Every spec is built the first time it is read and never changes. They
// are declarations that travel with the intents catalogue: nothing on the client tests a payload
// against its spec when it is sent (the development backend does, and logs what breaks one). The
// one spec that code reads is the speech stream's start spec, whose keys decide what goes into
// the start message (asr_stream_wire_body).
#pragma once

#include <initializer_list>
#include <vector>

#include "app/api/intents_framework/request_specs/check.h"
#include "core/value.h"

namespace zorva::intents_framework::specs::requests {

// Combines specs in order: :required and :optional are merged key by key (a later check replaces
// an earlier one for the same key) and a :predicate is carried over; nothing else is. The result
// of one or more specs always holds both maps; of no spec it is the empty map.
Value merge_specs(const std::vector<Value>& specs);
inline Value merge_specs(std::initializer_list<Value> specs) { return merge_specs(std::vector<Value>(specs)); }

// A check that passes exactly for a value equal to `k`.
Value intent_key_eq(const Value& k);
// :scene, :mood or :location.
bool is_pending_context_change_type(const Value& v);

// The named checks of the specs, each one value shared by every spec that names it.
namespace checks {
const Value& uuid_text();       // uuid-string?
const Value& non_blank_text();  // not-blank-string?
const Value& any_value();       // any-value?
const Value& text();            // any text, the empty one included
const Value& keyword();
const Value& boolean();
const Value& integer();
const Value& number();  // an integer or a real number
const Value& map();
const Value& visual_style();          // visual-style?
const Value& location_frames_text();  // location-frames-string?
const Value& style_override_text();   // location-style-override-string?
const Value& change_sensitivity();    // change-sensitivity?
const Value& context_kind();          // pending-context-change-type?
const Value& display_name();          // bounded-string?
const Value& session_name();          // bounded and not blank
const Value& context_kinds();         // a non-empty sequence of context kinds
const Value& transcript_ids();        // a non-empty sequence of non-blank texts
const Value& unit_number();           // a number from 0 to 1
const Value& hue();                   // a number from 0 to 360
}  // namespace checks

// Base specs.
const Value& intent_message_base();  // {:optional {:request-id <UUID text>}}
const Value& session_id_request();   // the base plus {:required {:session-id <UUID text>}}

// Session intents.
const Value& reject_pending_context_changes_request();  // the value of session_id_request
const Value& session_delete_request();
const Value& session_hide_request();
const Value& session_list_request();  // the value of intent_message_base
const Value& hosted_session_create_request();
const Value& session_join_request();
const Value& session_rename_request();
const Value& session_open_set_request();
const Value& session_stream_friendly_filter_set_request();
const Value& session_settings_update_request();
const Value& session_context_set_request();
const Value& session_scene_set_request();
const Value& session_mood_set_request();
const Value& session_location_set_request();
const Value& accept_pending_context_changes_request();
const Value& delete_session_transcripts_request();
const Value& member_ready_for_next_request();
const Value& seek_request();
const Value& join_request_moderation_request();
const Value& approve_join_request_request();  // the value of join_request_moderation_request
const Value& reject_join_request_request();   // likewise
const Value& session_kick_request();
const Value& session_collaborative_control_grant_request();   // the value of session_kick_request
const Value& session_collaborative_control_revoke_request();  // likewise
const Value& session_member_display_name_update_request();

// User intents.
const Value& user_display_name_update_request();
const Value& user_display_color_update_request();
const Value& user_visual_style_request();
const Value& user_location_frames_request();
const Value& user_location_style_override_request();

// Scene intents.
const Value& create_scene_request();
const Value& update_scene_request();
const Value& delete_scene_request();

// Session-stream intents.
const Value& session_resync_request();
const Value& asr_vad_activity_request();
const Value& asr_transcript_ingress_request();

// Speech-stream intents.
const Value& asr_stream_subscribe_request();
const Value& asr_stream_wake_request();
const Value& asr_stream_close_request();

// Every key of the start spec's :required and :optional maps (fifteen), computed from the spec.
const Value& asr_stream_wire_keys();
// {:encoding :pcm16 :sample-rate-hz 16000 :channels 1 :audio-format "pcm16"}: the microphone's
// capture format.
const Value& default_asr_stream_options();
// The start message: the options' entries whose key is in asr_stream_wire_keys() (nil values
// included) laid over the defaults, with :intent-key :start-asr-stream. Never fails; not tested
// against the spec.
Value asr_stream_wire_body(const Value& options);

}  // namespace zorva::intents_framework::specs::requests
