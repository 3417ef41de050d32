// Conversion of the application schema into the store's schema map. The application declares
// its attributes as attribute maps (:db/ident plus specification keys); the store takes a map
// from attribute to specification and accepts only :db.type/ref and :db.type/tuple as value
// types, so every other declared type is dropped here and those values are stored untyped.
// Pure; loop thread.
#pragma once

#include "core/value.h"

namespace zorva::app::state::connection {

// #{:db.type/ref :db.type/tuple}
const Value& quorvex_value_types();

// The attribute map without :db/ident, and without :db/valueType unless it is one the store
// accepts; every other key passes unchanged.
Value quorvex_attr_spec(const Value& attr_map);
// Each specification of a store schema map through quorvex_attr_spec.
Value sanitize_quorvex_schema(const Value& schema);
// {ident (quorvex_attr_spec m)} for each attribute map m; a later map of an ident replaces an
// earlier one.
Value attribute_schema_to_store_schema(const Value& attr_maps);
// A map through sanitize_quorvex_schema, a vector through attribute_schema_to_store_schema, nil
// as {}. Anything else raises "Unsupported schema shape for connection initialization." with
// {:schema-value <the value>}.
Value normalize_schema(const Value& schema);

}  // namespace zorva::app::state::connection
