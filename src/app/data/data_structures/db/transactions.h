// Transaction data of scene triggers and context value references, as the scene builder and the
// scene saves write them. Pure (new_id draws a random id); loop thread (they build Values).
//
// A trigger is a map with :scene-trigger/id, :scene-trigger/phrase and optionally
// :scene-trigger/mood and :scene-trigger/location (the short keys :id, :phrase, :mood and
// :location are read where the long ones are absent), or a bare value that is its own phrase.
// Each is written under the temporary id "scene-trigger-id-<id>"; since :scene-trigger/id is an
// identity, writing a trigger whose id is stored updates that entity.
#pragma once

#include <string>

#include "core/value.h"

namespace zorva::data_structures::db::transactions {

// A new random version-4 UUID text.
std::string new_id();
// "scene-trigger-id-" followed by the id's text form.
Value entity_tempid(const Value& id);
// :scene-trigger/id, else :id, else a new id.
Value scene_trigger_id(const Value& trigger);
// entity_tempid of :scene-trigger/id, else of :id; nil when it has neither.
Value scene_trigger_tx_ref(const Value& trigger);
// One entity map per trigger that has a phrase: {:db/id <tempid> :scene-trigger/phrase
// :scene-trigger/id} plus the mood and location references when given.
Value scene_trigger_tx_data(const Value& triggers);
// [:context-value/id <id>] of a context value given as a lookup vector (unchanged), a map with
// :context-value/id or else :context-value/value, or a label text; nil for anything else.
Value context_value_ref(const Value& kind, const Value& value);

}  // namespace zorva::data_structures::db::transactions
