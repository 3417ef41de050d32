// The orders of the store's three indexes (eavt, aevt, avet) and under them
// `value_compare`, the total order the store imposes on attribute values.
//
// All comparators return a signed integer of which only the sign counts.
// Ints and doubles compare by exact numeric value (an int is never rounded
// to a double; NaN after every number) so that the index order stays
// transitive while 1 equals 1.0. Other values of different kinds order by
// their type names; attributes of different kinds too, instead of raising.
//
// Each datom comparator has two forms: the plain one (a nil attribute or
// value compares equal to anything, so partial datoms serve as range
// bounds; what each index set is created with) and the quick one (complete
// datoms only; what writes pass to conj/disj). On complete datoms they agree.
//
// Pure functions; loop thread only (they read Values).
#pragma once

#include <cstdint>

#include "core/value.h"
#include "store/datom.h"

namespace zorva::store::db {

inline int cmp_i64(std::int64_t a, std::int64_t b) { return (a > b) - (a < b); }

// Out-of-line parts of the comparators below.
int value_compare_slow(const Value& a, const Value& b);
// Two texts in UTF-16 order, as -1, 0 or 1.
int text_compare(const Value& a, const Value& b);
int cmp_attr_slow(const Value& a, const Value& b);

// The total order of values: equal values 0; numbers by value; two
// sequential values by seq_compare; different kinds by class_compare; else
// the value layer's compare (ProtocolError for two values of a kind without
// an order, such as two maps).
inline int value_compare(const Value& a, const Value& b) {
  if (a.is_int() && b.is_int()) return cmp_i64(a.as_int(), b.as_int());
  if (a.identical(b)) return 0;
  // Texts are the common value of identity and lookup attributes.
  if (a.is_string() && b.is_string()) return text_compare(a, b);
  return value_compare_slow(a, b);
}

// nil for nil, else the value's type name as a string.
Value class_name(const Value& v);
// The type names compared as texts, nil first.
int class_compare(const Value& a, const Value& b);
// Shorter first; then element-wise (nil before anything) by value_compare.
int seq_compare(const Value& a, const Value& b);

// Attribute order without nil test: keywords by namespace then name.
inline int cmp_attr_quick(const Value& a, const Value& b) {
  if (a.identical(b)) return 0;
  return cmp_attr_slow(a, b);
}
// 0 when either is nil, else the attribute order.
inline int cmp(const Value& a, const Value& b) {
  if (a.is_nil() || b.is_nil()) return 0;
  return cmp_attr_quick(a, b);
}
// 0 when either is nil, else value_compare.
inline int value_cmp(const Value& a, const Value& b) {
  if (a.is_nil() || b.is_nil()) return 0;
  return value_compare(a, b);
}

// --- datom comparators, as functors the index trees inline -----------------

struct CmpEavt {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp_id(x.e, y.e)) return c;
    if (int c = cmp(x.a, y.a)) return c;
    if (int c = value_cmp(x.v, y.v)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};
struct CmpAevt {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp(x.a, y.a)) return c;
    if (int c = cmp_id(x.e, y.e)) return c;
    if (int c = value_cmp(x.v, y.v)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};
struct CmpAvet {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp(x.a, y.a)) return c;
    if (int c = value_cmp(x.v, y.v)) return c;
    if (int c = cmp_id(x.e, y.e)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};
struct CmpEavtQuick {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp_id(x.e, y.e)) return c;
    if (int c = cmp_attr_quick(x.a, y.a)) return c;
    if (int c = value_compare(x.v, y.v)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};
struct CmpAevtQuick {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp_attr_quick(x.a, y.a)) return c;
    if (int c = cmp_id(x.e, y.e)) return c;
    if (int c = value_compare(x.v, y.v)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};
struct CmpAvetQuick {
  int operator()(const Datom& x, const Datom& y) const {
    if (int c = cmp_attr_quick(x.a, y.a)) return c;
    if (int c = value_compare(x.v, y.v)) return c;
    if (int c = cmp_id(x.e, y.e)) return c;
    return cmp_id(x.tx_id(), y.tx_id());
  }
};

// The same comparators over Value datoms (TypeError when an argument is not
// a datom).
int cmp_datoms_eavt(const Value& x, const Value& y);
int cmp_datoms_aevt(const Value& x, const Value& y);
int cmp_datoms_avet(const Value& x, const Value& y);
int cmp_datoms_eavt_quick(const Value& x, const Value& y);
int cmp_datoms_aevt_quick(const Value& x, const Value& y);
int cmp_datoms_avet_quick(const Value& x, const Value& y);

}  // namespace zorva::store::db
