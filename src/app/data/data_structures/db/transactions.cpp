/*
 * Turns scene triggers, given as maps or bare phrases, into transaction entity maps, and context
 * values into lookup refs. scene_trigger_tx_data settles a trigger's id, builds the temporary id
 * from it and sends mood and location through context_value_ref. scene_trigger_tx_ref builds the
 * same temporary id from the same trigger, so it can point at that entity, but only when the
 * trigger already carries an id.
 */
#include "app/data/data_structures/db/transactions.h"

#include <utility>

#include "app/data/data_structures/assets.h"
#include "app/data/util/text_forms.h"
#include "app/data/util/uuid.h"

namespace zorva::data_structures::db::transactions {

namespace {

// The long key's value, else the short one's; nil for a trigger that is not a map.
Value trigger_field(const Value& trigger, const Value& long_key, const Value& short_key) {
  if (!trigger.is_map()) return Value();
  // A long key holding nil counts as absent: {:scene-trigger/id nil, :id 7} gives 7.
  if (const Value* v = trigger.find(long_key); v && !v->is_nil()) return *v;
  return trigger.get(short_key);
}

Value ref_of(const Value& id) { return Value::vector({"context-value/id"_kw, id}); }

}  // namespace

std::string new_id() { return util::uuid::v4(); }

Value entity_tempid(const Value& id) { return Value("scene-trigger-id-" + util::str(id)); }

Value scene_trigger_id(const Value& trigger) {
  Value id = trigger_field(trigger, "scene-trigger/id"_kw, "id"_kw);
  return id.is_nil() ? Value(new_id()) : id;
}

Value scene_trigger_tx_ref(const Value& trigger) {
  const Value id = trigger_field(trigger, "scene-trigger/id"_kw, "id"_kw);
  return id.is_nil() ? Value() : entity_tempid(id);
}

Value scene_trigger_tx_data(const Value& triggers) {
  VectorBuilder out;
  for (const Value& trigger : triggers.items()) {
    // Taken once per trigger and reused below: without a stored id, a second call would draw a
    // different one, and the temporary id would no longer match :scene-trigger/id.
    const Value id = scene_trigger_id(trigger);
    const Value phrase = trigger.is_map() ? trigger_field(trigger, "scene-trigger/phrase"_kw, "phrase"_kw) : trigger;
    if (phrase.is_nil()) continue;
    Value entity =
        Value::map({{"db/id"_kw, entity_tempid(id)}, {"scene-trigger/phrase"_kw, phrase}, {"scene-trigger/id"_kw, id}});
    const Value mood = trigger_field(trigger, "scene-trigger/mood"_kw, "mood"_kw);
    if (!mood.is_nil()) entity = std::move(entity).assoc("scene-trigger/mood"_kw, context_value_ref("mood"_kw, mood));
    const Value location = trigger_field(trigger, "scene-trigger/location"_kw, "location"_kw);
    if (!location.is_nil())
      entity = std::move(entity).assoc("scene-trigger/location"_kw, context_value_ref("location"_kw, location));
    out.conj(std::move(entity));
  }
  return std::move(out).build();
}

Value context_value_ref(const Value& kind, const Value& value) {
  if (value.is_vector() && !value.empty() && value.nth(0) == "context-value/id"_kw) return value;
  if (value.is_map()) {
    // A stored id wins over the label, and kind then plays no part.
    if (const Value id = value.get("context-value/id"_kw); !id.is_nil()) return ref_of(id);
    if (const Value label = value.get("context-value/value"_kw); !label.is_nil())
      return ref_of(Value(assets::context_value_id(kind, label)));
    return Value();
  }
  // Gives the same ref as a map holding only this text under :context-value/value, as both derive
  // the id from kind and label.
  if (value.is_string()) return ref_of(Value(assets::context_value_id(kind, value)));
  return Value();
}

}  // namespace zorva::data_structures::db::transactions
