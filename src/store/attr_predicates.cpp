/*
 * Answers property questions about attributes and checks what index reads and tuple writes are
 * given. The overloads that take a Value unwrap the database with db_of and pass on to the DB
 * forms, so both give the same answers. The two validators return silently when the input is
 * acceptable and otherwise throw an Error whose map repeats the offending input.
 */
#include "store/attr_predicates.h"

#include <string>

#include "core/edn.h"
#include "core/error.h"

namespace zorva::store::db {

bool is_attr(const DB& db, const Value& attr, const Value& property) {
  // A bit of 0 means the property has none of its own, so the condition fails and control falls
  // through to the reverse schema.
  if (std::uint32_t bit = property_bit(property)) return db.props().has(attr, bit);
  // A property outside the known set: ask the reverse schema itself.
  return db.rschema().get(property).contains(attr);
}

bool is_attr(const Value& db, const Value& attr, const Value& property) { return is_attr(db_of(db), attr, property); }
bool is_multival(const Value& db, const Value& a) { return is_multival(db_of(db), a); }
bool is_ref(const Value& db, const Value& a) { return is_ref(db_of(db), a); }
bool is_component(const Value& db, const Value& a) { return is_component(db_of(db), a); }
bool is_tuple(const Value& db, const Value& a) { return is_tuple(db_of(db), a); }
bool is_indexing(const Value& db, const Value& a) { return is_indexing(db_of(db), a); }
bool is_composite_tuple(const Value& db, const Value& a) { return is_composite_tuple(db_of(db), a); }

void validate_indexed(const DB& db, IndexName index, const Value& c0, const Value& c1, const Value& c2,
                      const Value& c3) {
  if (index != IndexName::avet || c0.is_nil() || is_indexing(db, c0)) return;
  throw Error("Attribute " + quote_edn(c0) + " should be marked as :db/index true",
              Value::map({{Value::keyword("error"), Value::keyword("index-access")},
                          {Value::keyword("components"), Value::vector({c0, c1, c2, c3})},
                          {Value::keyword("index"), Value::keyword("avet")}}));
}

void validate_tuple(const DB& db, const Value& attr, const Value& value, const Value& context) {
  validate_tuple(db, attr, db.schema().get(attr), value, context);
}

// The database goes unused here: the shape is judged by attr_map alone, so a caller that already
// holds the map saves the schema lookup.
void validate_tuple(const DB&, const Value& attr, const Value& attr_map, const Value& value, const Value& context) {
  if (value.is_nil()) return;
  auto fail = [&](const std::string& expected) {
    throw Error("Attribute " + quote_edn(attr) + " expected " + expected + ", got: " + quote_edn(value) + " in " +
                    quote_edn(context),
                Value::map({{Value::keyword("error"), Value::keyword("transact/syntax")},
                            {Value::keyword("attribute"), attr},
                            {Value::keyword("value"), value},
                            {Value::keyword("context"), context}}));
  };
  static const Value tuple_types = Value::keyword("db/tupleTypes"), tuple_type = Value::keyword("db/tupleType");
  if (const Value* types = attr_map.is_map() ? attr_map.find(tuple_types) : nullptr) {
    // With two types [1 2] passes, while [1] and [1 2 3] raise. A nil entry counts as zero types,
    // which leaves the empty vector as the one value accepted besides nil.
    const std::size_t n = types->is_nil() ? 0 : types->count();
    if (!value.is_vector() || value.count() != n) fail("a " + std::to_string(n) + "-element vector");
  } else if (attr_map.contains(tuple_type)) {
    if (!value.is_vector()) fail("a vector");
  }
}

}  // namespace zorva::store::db
