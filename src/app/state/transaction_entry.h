// The rewrites the transaction entry applies to transaction data before it reaches the store.
//
// Absent values (step B, always): nil, an empty vector or an empty list means "no value". In an
// entity map such an attribute is dropped, and on an entity that already exists (a positive id
// or a lookup ref, i.e. anything but a temporary id) it becomes [:db/retract e a], so writers
// clear an attribute by writing nil. Empty texts, empty sets, false and 0 are values.
//
// Existing entities (step A, on request): a top-level entity map whose :db/id is a temporary id
// (a string) and that carries an identity attribute with a text value naming a stored entity
// gets that entity's id, so step B then treats it as existing. The recorded temporary ids are
// replaced only where an entity is meant: :db/id, values of reference attributes, the entity
// and reference-value places of operation vectors — never inside other text values.
//
// Pure functions over the given database value and schema; loop thread.
#pragma once

#include <optional>
#include <vector>

#include "core/value.h"

namespace zorva::app::state::connection {

// A vector or list (a map entry is a two-element vector); never a string, map or set.
bool is_sequential_collection(const Value& v);
// A sequential collection without elements.
bool is_empty_collection(const Value& v);

// The attributes of a store schema map that are unique by identity, in the schema's order.
std::vector<Value> identity_attrs(const Value& schema);
// Temporary id -> entity id, for the top-level entity maps of tx_data whose temporary id names
// an entity stored under one of their identity attributes (the last map of a temporary id wins).
Value existing_entity_refs(const Value& db, const Value& schema, const Value& tx_data);
// tx_data with the recorded temporary ids replaced (see above); unchanged when none was found.
Value rewrite_existing_entity_refs(const Value& db, const Value& schema, const Value& tx_data);

// One entity map's output: its retractions, then its cleaned map when one is left.
struct NilEntityRewrite {
  std::vector<Value> retractions;
  std::optional<Value> entity;
};
NilEntityRewrite rewrite_nil_entity(const Value& entity);
// One operation vector without absent values: nullopt when it holds one at any depth of nested
// sequences (maps inside are not examined); otherwise the element, sequences as vectors.
std::optional<Value> rewrite_empty_refs_in_operation(const Value& op);
// Step B over the whole transaction data: a vector. Data that is neither nil nor sequential is
// returned unchanged, so that the store reports it as it would.
Value rewrite_nil_tx_data(const Value& tx_data);
// rewrite_nil_tx_data of rewrite_existing_entity_refs of tx_data when resolve_existing, else of
// tx_data itself; each top-level entity map is rebuilt once for both rewrites.
Value prepare_tx_data(const Value& db, const Value& schema, const Value& tx_data, bool resolve_existing);

}  // namespace zorva::app::state::connection
