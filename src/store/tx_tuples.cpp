// Composite tuples: every applied datom of a source attribute queues the new
// tuple value of its entity; at each flush marker the queue becomes internal
// operations on the tuple attributes. Also the resolution of tuple values
// written directly.
#include <vector>

#include "store/attr_predicates.h"
#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

// The value of the first eavt datom of (e, attr), nil when none.
Value stored_value(const DB& db, EntityId e, const Value& attr) {
  // A nil value with the whole transaction range as bounds takes in every value stored for (e,
  // attr).
  Datom from{e, attr, Value(), kTxFloor}, to{e, attr, Value(), kTxCeiling};
  DatomSlice s = db.eavt().slice(from, to);
  return s.empty() ? Value() : s.first().v;
}

bool all_nil(const Value& tuple) {
  for (const Value& x : tuple.items())
    if (!x.is_nil()) return false;
  return true;
}

}  // namespace

bool is_tuple_source(const DB& db, const Value& attr) { return db.props().has(attr, kPropAttrTuples); }

// The stored tuple is read only when a tuple attribute is first queued for e; later changes edit
// the queued copy, so they add up until the flush. With [1 2] stored, setting slot 0 to 5 and then
// slot 1 to 6 leaves [5 6].
void queue_tuples(Report& r, const Value& a, EntityId e, const Value& v) {
  static const Value attr_tuples = "db/attrTuples"_kw, tuple_attrs = "db/tupleAttrs"_kw;
  const DB& db = r.db();
  TupleQueue::Tuples& queue = r.queued_tuples.of(e);
  r.tuples_queued = true;
  for (const MapEntry& tp : db.rschema().get(attr_tuples).get(a).entries()) {
    const Value& t = tp.key;
    const std::int64_t i = tp.val.as_int();
    // Looked up anew for each tuple attribute, since emplace_back may move the pairs.
    Value* slot = nullptr;
    for (auto& [attr, tuple] : queue)
      if (attr == t) slot = &tuple;
    if (slot == nullptr) {
      Value current = stored_value(db, e, t);
      if (!current.truthy()) {
        // Nothing stored yet: start from one nil per source attribute, so that assoc finds
        // position i.
        std::vector<Value> nils(db.schema().get(t).get(tuple_attrs).count());
        current = Value::vector(std::move(nils));
      }
      queue.emplace_back(t, std::move(current));
      slot = &queue.back().second;
    }
    *slot = std::move(*slot).assoc(Value(i), v);
  }
}

std::vector<TxOp> flush_tuples(const Report& r) {
  static const Value add = "db/add"_kw, retract = "db/retract"_kw;
  const DB& db = r.db();
  std::vector<TxOp> out;
  for (const TupleQueue::Entry& entry : r.queued_tuples.entries()) {
    for (const auto& [t, queued] : entry.tuples) {
      // A tuple of nils only is not written: if ["a" 1] is stored and both sources were retracted,
      // [nil nil] counts as nil and the stored value is retracted.
      Value value = all_nil(queued) ? Value() : queued;
      Value current = stored_value(db, entry.e, t);
      if (value == current) continue;
      if (value.is_nil())
        out.push_back(make_op(retract, Value(entry.e.value()), t, current, true));
      else
        out.push_back(make_op(add, Value(entry.e.value()), t, value, true));
    }
  }
  return out;
}

Value resolve_tuple_value(Report& r, const Value& attr, const Value& value, const Value& op) {
  const Value attr_map = r.db().schema().get(attr);
  validate_tuple(r.db(), attr, attr_map, value, op);
  if (!value.is_vector()) return value;
  VectorBuilder out(value.count());
  std::size_t i = 0;
  for (const Value& x : value.items()) {
    // The position advances here once per element, whichever branch follows.
    const bool ref_slot = is_tuple_ref_slot(r.db(), attr_map, i++);
    if (!ref_slot || x.is_nil() || (x.is_number() && !is_tempid(x))) {
      out.conj(x);
    } else if (is_tx_id(x)) {
      // Tested before is_tempid, because the designator strings could otherwise pass for ordinary
      // temporary ids and get a new entity id.
      const TxId tx = current_tx(r);
      allocate_eid(r, x, tx_entity(tx));
      out.conj(Value(tx.value()));
    } else if (is_tempid(x)) {
      EntityId id;
      if (std::optional<EntityId> known = r.tempid(x)) {
        id = *known;
      } else {
        id = next_eid(r.db());
        allocate_eid(r, x, id);
      }
      // Noted so that check_value_tempids can raise if the transaction does not write this entity.
      r.value_tempids[id] = x;
      out.conj(Value(id.value()));
    } else {
      out.conj(entid_strict(r.db(), x));
    }
  }
  return std::move(out).build();
}

}  // namespace zorva::store::db
