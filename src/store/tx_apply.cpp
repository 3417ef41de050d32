// Datom application: one assertion or retraction at a time, with the
// cardinality, uniqueness and component rules, recorded in the report.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/edn.h"
#include "store/attr_predicates.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

// NaN equals itself in the value order but nowhere else; it would leave a
// datom that equality-based lookups cannot find, so it never becomes a value.
bool holds_nan(const Value& v) {
  switch (v.kind()) {
    case Kind::float64:
      return std::isnan(v.as_double());
    case Kind::vector:
    case Kind::list:
    case Kind::set:
      for (const Value& x : v.items())
        if (holds_nan(x)) return true;
      return false;
    case Kind::map:
      for (const MapEntry& e : v.entries())
        if (holds_nan(e.key) || holds_nan(e.val)) return true;
      return false;
    default:
      return false;
  }
}

Datom search_bound(EntityId e, const Value& a, const Value& v, TxId tx) { return Datom{e, a, v, tx}; }

// The stored datom of (e, a, v), or the first of (e, a) when v is nil. A
// copy: the indexes are written in place right after.
std::optional<Datom> find_stored(const EavtIndex& eavt, EntityId e, const Value& a, const Value& v) {
  const Datom from = search_bound(e, a, v, kTxFloor);
  // Past the last stored datom (what a load writes for a new entity) there is nothing to look for.
  if (eavt.empty() || eavt.comparator()(eavt.root()->lim_key(), from) < 0) return std::nullopt;
  DatomSlice s = eavt.slice(from, search_bound(e, a, v, kTxCeiling));
  if (s.empty()) return std::nullopt;
  return s.first();
}

// What transact_report of the retraction of `stored` under tx does, for a
// datom just found stored: the indexes lose that very datom without looking
// for it again.
void retract_found(Report& r, const Datom& stored, TxId tx, std::uint32_t bits) {
  DbFields& f = r.write();
  f.eavt.disj_in_place(stored, CmpEavtQuick{});
  f.aevt.disj_in_place(stored, CmpAevtQuick{});
  if (bits & kPropIndex) f.avet.disj_in_place(stored, CmpAvetQuick{});
  r.tx_data.push_back(Datom{stored.e, stored.a, stored.v, TxStamp::retraction(tx)});
  if (bits & kPropAttrTuples) queue_tuples(r, stored.a, stored.e, Value());
}

// What retract_found of `stored` and then transact_report of d do, for a new
// value of a plain cardinality-one attribute: d takes stored's place in eavt
// and aevt (no other datom of that entity and attribute lies between), so each
// copies one path instead of removing and inserting. False, changing nothing,
// where the attribute is unique, many-valued or part of a tuple (those take
// the general road).
bool replace_found(Report& r, const Datom& stored, const Datom& d, std::uint32_t bits) {
  if (bits & (kPropUnique | kPropCardinalityMany | kPropAttrTuples)) return false;
  DbFields& f = r.write();
  if (!f.eavt.replace_in_place(stored, d, CmpEavtQuick{})) return false;
  if (!f.aevt.replace_in_place(stored, d, CmpAevtQuick{})) {
    f.aevt.disj_in_place(stored, CmpAevtQuick{});
    f.aevt.conj_in_place(d, CmpAevtQuick{});
  }
  if (bits & kPropIndex) {
    f.avet.disj_in_place(stored, CmpAvetQuick{});
    f.avet.conj_in_place(d, CmpAvetQuick{});
  }
  advance_max_eid(f, d.e);
  r.tx_data.push_back(Datom{stored.e, stored.a, stored.v, TxStamp::retraction(d.tx_id())});
  r.tx_data.push_back(d);
  return true;
}

}  // namespace

void transact_add(Report& r, const TxOp& op) {
  if (!is_attr_name(op.a)) raise_bad_attribute(op.a, op.to_value());
  if (op.v.is_nil()) {
    Value context = op.to_value();
    raise("Cannot store nil as a value at " + quote_edn(context), "transact/syntax",
          {{"value"_kw, Value()}, {"context"_kw, context}});
  }
  TxId tx;
  if (op.extra.truthy()) {
    // A datom outside the transaction range would fall outside every index
    // range search, or change its added flag.
    if (!op.extra.is_int() || op.extra.as_int() < kTxFloor.value() || op.extra.as_int() > kTxCeiling.value()) {
      Value context = op.to_value();
      raise("Transaction id " + quote_edn(op.extra) + " is outside the transaction range [" +
                std::to_string(kTxFloor.value()) + " " + std::to_string(kTxCeiling.value()) + "] at " +
                quote_edn(context),
            "transact/syntax", {{"tx"_kw, op.extra}, {"context"_kw, context}});
    }
    tx = TxId(op.extra.as_int());
  } else {
    tx = current_tx(r);
  }
  const DB& db = r.db();
  const std::uint32_t bits = db.props().bits(op.a);
  if (bits & kPropTuple) validate_tuple(db, op.a, op.v, op.to_value());
  const EntityId e = op.e.is_int() && op.e.as_int() > 0 && op.e.as_int() <= kEidCeiling.value()
                         ? EntityId(op.e.as_int())
                         : eid_of(entid_strict(db, op.e));
  Value v = (bits & kPropRef) ? Value(eid_of(entid_strict(db, op.v)).value()) : op.v;
  if (holds_nan(v)) {
    Value context = op.to_value();
    raise("Cannot store NaN as a value at " + quote_edn(context), "transact/syntax",
          {{"value"_kw, v}, {"context"_kw, context}});
  }
  Datom d{e, op.a, std::move(v), tx};
  std::optional<Datom> old = find_stored(db.eavt(), e, op.a, (bits & kPropCardinalityMany) ? d.v : Value());
  if (old && old->v == d.v) {
    r.note_redundant(e);
    return;
  }
  if (old && replace_found(r, *old, d, bits)) return;
  if (old) retract_found(r, *old, tx, bits);
  transact_report(r, d, bits);
}

bool holds_datom(const DB& db, EntityId e, const Value& a, const Value& v, std::uint32_t bits) {
  // NaN is refused before anything is looked up.
  if (holds_nan(v)) return false;
  std::optional<Datom> old = find_stored(db.eavt(), e, a, (bits & kPropCardinalityMany) ? v : Value());
  return old && old->v == v;
}

void transact_retract_datom(Report& r, const Datom& stored) {
  transact_report(r, Datom{stored.e, stored.a, stored.v, TxStamp::retraction(current_tx(r))});
}

void transact_report(Report& r, const Datom& d) { transact_report(r, d, r.db().props().bits(d.a)); }

void transact_report(Report& r, const Datom& d, std::uint32_t bits) {
  with_datom(r.write(), d, bits);
  r.tx_data.push_back(d);
  if (bits & kPropAttrTuples) queue_tuples(r, d.a, d.e, d.added() ? d.v : Value());
}

void with_datom(DbFields& f, const Datom& d) { with_datom(f, d, f.props->bits(d.a)); }

void with_datom(DbFields& f, const Datom& d, std::uint32_t bits) {
  const bool indexed = (bits & kPropIndex) != 0;
  if (d.added()) {
    if (bits & kPropUnique) validate_datom(f, d);
    f.eavt.conj_in_place(d, CmpEavtQuick{});
    f.aevt.conj_in_place(d, CmpAevtQuick{});
    if (indexed) f.avet.conj_in_place(d, CmpAvetQuick{});
    advance_max_eid(f, d.e);
    return;
  }
  std::optional<Datom> stored = find_stored(f.eavt, d.e, d.a, d.v);
  if (!stored) return;
  f.eavt.disj_in_place(*stored, CmpEavtQuick{});
  f.aevt.disj_in_place(*stored, CmpAevtQuick{});
  if (indexed) f.avet.disj_in_place(*stored, CmpAvetQuick{});
}

void validate_datom(const DbFields& f, const Datom& d) {
  if (!d.added() || !f.props->has(d.a, kPropUnique)) return;
  DatomSlice found =
      f.avet.slice(search_bound(kEidFloor, d.a, d.v, kTxFloor), search_bound(kEidCeiling, d.a, d.v, kTxCeiling));
  if (found.empty()) return;
  std::vector<Value> held;
  for (const Datom& x : found) held.push_back(make_datom_value(x));
  raise("Cannot add " + quote_edn(make_datom_value(d)) +
            " because of unique constraint: " + quote_edn(Value::list(std::move(held))),
        "transact/unique", {{"attribute"_kw, d.a}, {"datom"_kw, make_datom_value(d)}});
}

std::vector<TxOp> retract_components(const DB& db, const std::vector<Datom>& datoms) {
  static const Value retract_entity = "db.fn/retractEntity"_kw;
  std::vector<TxOp> out;
  SetBuilder seen;
  for (const Datom& d : datoms)
    if (is_component(db, d.a) && seen.conj_new(d.v)) {
      TxOp op = make_op(retract_entity, d.v, Value(), Value());
      op.source = Value::vector({retract_entity, d.v});
      out.push_back(std::move(op));
    }
  return out;
}

}  // namespace zorva::store::db
