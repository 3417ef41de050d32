// Attribute questions (many values? references? components? tuples? unique?
// in the value index?) answered from a database value's reverse schema, and
// the two validators of the read and write roads.
//
// Each predicate costs one hash lookup in the attribute -> property-bits
// index built with the reverse schema; none scans the schema. Given a DB
// they never fail: an attribute without a schema entry answers false.
//
// Loop thread only.
#pragma once

#include "core/value.h"
#include "store/db.h"

namespace zorva::store::db {

// The property's entry in the reverse schema contains attr (for
// :db/attrTuples: attr feeds a composite tuple). Any property keyword works.
bool is_attr(const DB& db, const Value& attr, const Value& property);

inline bool is_multival(const DB& db, const Value& a) { return db.props().has(a, kPropCardinalityMany); }
inline bool is_ref(const DB& db, const Value& a) { return db.props().has(a, kPropRef); }
inline bool is_component(const DB& db, const Value& a) { return db.props().has(a, kPropIsComponent); }
inline bool is_tuple(const DB& db, const Value& a) { return db.props().has(a, kPropTuple); }
inline bool is_indexing(const DB& db, const Value& a) { return db.props().has(a, kPropIndex); }
inline bool is_composite_tuple(const DB& db, const Value& a) { return db.props().has(a, kPropTupleAttrs); }
inline bool is_unique(const DB& db, const Value& a) { return db.props().has(a, kPropUnique); }
inline bool is_unique_identity(const DB& db, const Value& a) { return db.props().has(a, kPropUniqueIdentity); }

// The same over a Value database (ProtocolError for IDB on anything else).
bool is_attr(const Value& db, const Value& attr, const Value& property);
bool is_multival(const Value& db, const Value& a);
bool is_ref(const Value& db, const Value& a);
bool is_component(const Value& db, const Value& a);
bool is_tuple(const Value& db, const Value& a);
bool is_indexing(const Value& db, const Value& a);
bool is_composite_tuple(const Value& db, const Value& a);

// Value-index access needs an indexed attribute: for :avet with a non-nil
// c0 that is not indexed, raises "Attribute <c0> should be marked as
// :db/index true" with {:error :index-access :components [c0 c1 c2 c3]
// :index :avet}.
void validate_indexed(const DB& db, IndexName index, const Value& c0, const Value& c1 = Value(),
                      const Value& c2 = Value(), const Value& c3 = Value());

// The shape of a tuple attribute's value: nil passes; with :db/tupleTypes a
// vector of that many elements, with :db/tupleType any vector; else an
// error {:error :transact/syntax :attribute :value :context}. The four-
// argument form reads the attribute map from the schema.
void validate_tuple(const DB& db, const Value& attr, const Value& value, const Value& context);
void validate_tuple(const DB& db, const Value& attr, const Value& attr_map, const Value& value, const Value& context);

}  // namespace zorva::store::db
