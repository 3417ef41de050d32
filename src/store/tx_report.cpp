/*
 * Keeps the working state of one transaction, turns it into the finished report value, and hands
 * out entity ids along the way. Report::start shares the caller's DB, write() gives the report a
 * copy of its own before a change, and report_value wraps the end state as a record. Id allocation
 * takes two steps: next_eid only computes an id, while allocate_eid records it and raises max-eid,
 * so the second must follow before another id is asked for.
 */
#include "store/tx_report.h"

#include <utility>

#include "core/error.h"
#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {

const RecordType& tx_report_type() {
  static const RecordType type("TxReport", {"db-before"_kw, "db-after"_kw, "tx-data"_kw, "tempids"_kw, "tx-meta"_kw},
                               0x889B4D89u);
  return type;
}

Value make_tx_report(Value db_before, Value db_after, Value tx_data, Value tempids, Value tx_meta) {
  return make_record(tx_report_type(), {std::move(db_before), std::move(db_after), std::move(tx_data),
                                        std::move(tempids), std::move(tx_meta)});
}

// --- the working report ---------------------------------------------------------

Value TxOp::to_value() const {
  if (!source.is_nil()) return source;
  Value v = extra.is_nil() ? Value::vector({op, e, a, this->v}) : Value::vector({op, e, a, this->v, extra});
  if (internal) v = std::move(v).with_meta(Value::map({{"quorvex.db/internal"_kw, true}}));
  return v;
}

Value TxItem::to_value() const {
  switch (tag) {
    case Tag::op:
      return op.to_value();
    case Tag::flush:
      return "quorvex.db/flush-tuples"_kw;
    default:
      return value;
  }
}

TupleQueue::Tuples& TupleQueue::of(EntityId e) {
  // The index keeps positions, not pointers, because push_back may move the entries; for the same
  // reason the returned reference lasts only until another entity is added.
  auto [it, fresh] = index_.try_emplace(e, entries_.size());
  if (fresh) entries_.push_back(Entry{e, {}});
  return entries_[it->second].tuples;
}

Report Report::start(const Value& db, Value tx_meta) {
  Report r;
  r.db_before = db;
  r.db_after = Ref<DB>::adopt(const_cast<DB*>(&db_of(db)));
  // db_before and db_after now hold the same DB, so the first write() finds it shared and copies
  // it; without this count the const_cast would let writes reach the caller's DB.
  r.db_after->retain();
  r.tempids = Value::map();
  r.tx_meta = std::move(tx_meta);
  r.upserted_tempids = Value::map();
  return r;
}

DbFields& Report::write() {
  // May replace db_after, so a reference taken from db() before this call may no longer be the
  // working DB.
  if (!db_after->unique()) db_after = db_after->with_fields(db_after->fields());
  return db_after->fields_for_write();
}

std::optional<EntityId> Report::tempid(const Value& t) const {
  const Value* id = tempids.find(t);
  if (id == nullptr) return std::nullopt;
  return EntityId(id->as_int());
}

std::optional<EntityId> Report::avet_entity(const Value& a, const Value& v) {
  // The size of tx_data stands for the state of the indexes: an answer found at size 3 is dropped
  // once a fourth datom is appended.
  if (avet_memo_writes_ != tx_data.size()) {
    avet_memo_.clear();
    avet_memo_writes_ = tx_data.size();
  }
  AvetKey key{a, v};
  auto it = avet_memo_.find(key);
  if (it != avet_memo_.end()) return it->second;
  DatomSlice s = avet_datoms(db(), a, v);
  std::optional<EntityId> e;
  if (!s.empty()) e = s.first().e;
  avet_memo_.emplace(std::move(key), e);
  return e;
}

Value report_value(const Report& r) {
  VectorBuilder tx_data(r.tx_data.size());
  for (const Datom& d : r.tx_data) tx_data.conj(make_datom_value(d));
  return make_tx_report(r.db_before, r.db_value(), std::move(tx_data).build(), r.tempids, r.tx_meta);
}

EntityId eid_of(const Value& x) {
  if (x.is_double()) {
    const double d = x.as_double();
    // 5.0 becomes 5, while 5.5 truncates to 5, differs from it and falls through to as_int, which
    // raises.
    const auto i = static_cast<std::int64_t>(d);
    if (static_cast<double>(i) == d) return EntityId(i);
  }
  return EntityId(x.as_int());
}

void raise(std::string message, std::string_view cls, std::initializer_list<std::pair<Value, Value>> data) {
  MapBuilder b;
  b.assoc("error"_kw, Value::keyword(cls));
  for (const auto& [k, v] : data) b.assoc(k, v);
  throw Error(std::move(message), std::move(b).build());
}

void raise_bad_attribute(const Value& a, const Value& context) {
  raise("Bad entity attribute " + quote_edn(a) + " at " + quote_edn(context) + ", expected keyword or string",
        "transact/syntax", {{"attribute"_kw, a}, {"context"_kw, context}});
}

// --- id allocation -----------------------------------------------------------------

bool is_tx_id(const Value& x) {
  static const Value current = "db/current-tx"_kw;
  if (x.identical(current)) return true;
  if (!x.is_string()) return false;
  std::string_view s = x.as_string();
  return s == ":db/current-tx" || s == "norvane.tx" || s == "quorvex.tx";
}

bool is_new_eid(const DbFields& f, EntityId eid) { return eid > f.max_eid && eid < tx_entity(kTxFloor); }

void advance_max_eid(DbFields& f, EntityId eid) {
  if (is_new_eid(f, eid)) f.max_eid = eid;
}

EntityId next_eid(const DB& db) {
  const EntityId next = db.max_eid() + 1;
  if (next >= tx_entity(kTxFloor))
    raise("No entity ids left: entity id " + std::to_string(next.value()) + " would reach the transaction range",
          "entity-id", {{"value"_kw, Value(next.value())}});
  return next;
}

// Counts from db_before, so the id stays the same however far db_after has been written.
TxId current_tx(const Report& r) { return db_of(r.db_before).max_tx() + 1; }

void allocate_eid(Report& r, const Value& e, EntityId eid) {
  if (is_tx_id(e) || is_tempid(e)) {
    r.assoc_tempid(e, eid);
    std::vector<Value>& set = r.reverse_tempids[eid];
    bool present = false;
    for (const Value& t : set) present = present || t == e;
    if (!present) set.push_back(e);
  } else if (is_new_eid(r.db().fields(), eid)) {
    // With max-eid 11, the id 12 is new and maps to itself. This test has to come before the call
    // below, which raises max-eid so that 12 is no longer new.
    r.assoc_tempid(Value(eid.value()), eid);
  }
  allocate_eid(r, eid);
}

void allocate_eid(Report& r, EntityId eid) {
  // Tested before write(), so that an id that raises nothing causes no copy of the DB.
  if (is_new_eid(r.db().fields(), eid)) advance_max_eid(r.write(), eid);
}

}  // namespace zorva::store::db
