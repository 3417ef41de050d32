// Schema validation and the reverse schema.
//
// The store is schemaless for plain values: an attribute needs a schema entry
// only to hold many values, references, be unique, a component, indexed by
// value, or hold tuples. A schema maps attributes to attribute maps
// (:db/cardinality, :db/valueType, :db/unique, :db/isComponent, :db/index,
// :db/tupleAttrs, :db/tupleTypes, :db/tupleType; other keys are kept and
// ignored).
//
// The reverse schema maps each property (:db/unique, :db.unique/identity,
// :db.unique/value, :db/index, :db.cardinality/many, :db.type/ref,
// :db/isComponent, :db.type/tuple, :db/tupleAttrs, :db/tupleTypes,
// :db/tupleType) to the set of attributes that have it, and :db/attrTuples
// to {source attribute {tuple attribute position}}. It is built once per
// empty database; every attribute question afterwards is answered from it.
//
// Pure functions; loop thread only (they read Values).
#pragma once

#include "core/value.h"

namespace zorva::store::db {

// Checks every entry of the schema (nil passes) and raises the first broken
// rule as an Error with data {:error :schema/validation :attribute A :key K
// ...}.
void validate_schema(const Value& schema);

// Passes when v is nil or in `accepted`; else raises "Bad attribute
// specification for {A {K V}}, expected one of <accepted>".
void validate_schema_key(const Value& attr, const Value& key, const Value& v, const Value& accepted);

// The properties one entry (key, value) of an attribute map gives: a vector,
// possibly empty.
Value attr_to_properties(const Value& key, const Value& v);

// The reverse schema of a schema (see above).
Value rschema(const Value& schema);

// {source attribute {composite tuple attribute position}} for the composite
// tuples listed in rschema_so_far[:db/tupleAttrs].
Value attr_tuples(const Value& schema, const Value& rschema_so_far);

// {:db/ident {:db/unique :db.unique/identity}}: idents resolve through the
// value index.
const Value& implicit_schema();

}  // namespace zorva::store::db
