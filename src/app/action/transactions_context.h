// Choosing the session's scene, mood and location, and accepting or rejecting the changes the
// backend proposes. A choice is shown at once in the UI's selection (never undone, also not when
// the request fails), sent with :set-context, and bracketed by a playback track change whenever
// it can move the music or ambience (a mood or a location), so that the channels crossfade and the
// location transition plays. Every track change opened here is finished exactly once, on every
// path. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// A change map {:mood <label> :location <label> :scene <name or nil> :scene-id <id>}: a mood or
// location counts when not nil, a scene or scene id when the key is present.
async::Task<Value> submit_context(Value change);
async::Task<Value> submit_mood_selection(Value label);
async::Task<Value> submit_location_selection(Value label);
// The id of the scene the name resolves to (the user's override first), else the name as it is.
async::Task<Value> submit_scene_selection(Value name);
// The change has the key :mood or :location.
bool is_context_change_requires_playback_transition(const Value& change);
Value set_selected_mood(const Value& label);
Value set_selected_location(const Value& label);
// Selects the scene the name resolves to, else clears the selection; nil when nothing was written.
Value set_selected_scene(const Value& name);
// [:context-value/id "<kind>/<slug>"], nil for a nil label.
Value context_value_ref(const Value& kind, const Value& label);

// nil for an empty collection (after the session check); a mood or location opens a track change.
async::Task<Value> submit_accept_pending_context_changes(Value types);
bool is_accept_requires_playback_transition(const Value& types);
async::Task<Value> submit_reject_pending_context_changes();

}  // namespace zorva::app::state::transactions
