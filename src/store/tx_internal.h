// Internals of the transaction pipeline shared by its parts (entity maps,
// id allocation, composite tuples, datom application, upserts, the driver)
// and by their tests: the working report and the queued operation.
//
// A transaction works on a typed Report rather than on the TxReport value:
// it changes it field by field many times per datom, and only the finished
// report becomes a Value (tx_report.h).
//
// Loop thread only.
//
// Invariants of a Report while the driver runs:
// (1) db_after is held by the report alone whenever it is written (write()
//     copies it first when anyone else holds it), so the DB values a caller
//     or a transaction function has seen never change.
// (2) Every entity id in tempids, reverse_tempids and value_tempids is one
//     that allocate_eid handed out or recorded in this run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value.h"
#include "store/datom.h"
#include "store/db.h"

namespace zorva::store::db {

// One operation vector as the driver reads it: positions 0 to 4 (nil when
// absent), where it came from, and whether the store made it itself.
struct TxOp {
  Value op, e, a, v;
  Value extra;            // position 4: the new value of a compare-and-swap, the tx of an add
  Value source;           // the vector as the caller or a transaction function wrote it; nil for ops the store built
  bool internal = false;  // made by composite-tuple maintenance

  // The operation as a vector: its source when it has one, else
  // [op e a v] (and extra when present), carrying the internal flag.
  Value to_value() const;
};

// An operation of the store's own making, with four positions.
inline TxOp make_op(Value op, Value e, Value a, Value v, bool internal = false) {
  TxOp o;
  o.op = std::move(op);
  o.e = std::move(e);
  o.a = std::move(a);
  o.v = std::move(v);
  o.internal = internal;
  return o;
}

// One element of the driver's queue.
struct TxItem {
  enum class Tag { value, op, flush };
  Tag tag = Tag::value;
  Value value;  // Tag::value: an entity map, a vector not yet read, a datom, nil, ...
  TxOp op;      // Tag::op

  static TxItem of(Value v) { return TxItem{Tag::value, std::move(v), {}}; }
  static TxItem of(TxOp o) { return TxItem{Tag::op, Value(), std::move(o)}; }
  static TxItem flush() { return TxItem{Tag::flush, Value(), {}}; }
  Value to_value() const;
};

// Composite tuple values waiting for the next flush: per entity, in the
// order the entities were first queued, tuple attribute -> tuple vector.
class TupleQueue {
 public:
  using Tuples = std::vector<std::pair<Value, Value>>;  // tuple attribute -> vector, in queueing order
  struct Entry {
    EntityId e;
    Tuples tuples;
  };

  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The entity's tuples, created empty when absent.
  Tuples& of(EntityId e);
  void clear() {
    entries_.clear();
    index_.clear();
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<EntityId, std::size_t> index_;
};

// The working transaction report (the TxReport of a run in progress with
// its working entries).
struct Report {
  Value db_before;   // the DB the transaction starts from; never changed
  Ref<DB> db_after;  // the DB being built
  std::vector<Datom> tx_data;
  Value tempids;  // map: temporary id (or designator, or new entity id) -> entity id
  Value tx_meta;

  // Working entries; none of them reaches a caller.
  std::unordered_map<EntityId, std::vector<Value>>
      reverse_tempids;                                // entity id -> temporary ids (a set, in insertion order)
  Value upserted_tempids;                             // map: temporary id -> entity id pinned by a restart
  std::unordered_map<EntityId, Value> value_tempids;  // entity id -> temporary id used as a reference value
  // Entities of assertions that were already stored (and of upserted entity
  // maps): they count as written for check_value_tempids. Only the ids are
  // kept, a run of one entity once.
  std::vector<EntityId> redundant_eids;
  bool tuples_queued = false;  // the queue's key is present (it may be empty)
  TupleQueue queued_tuples;

  // The entity of the first avet datom of (a, v), nullopt when none. A
  // snapshot names the same identity value many times: the answers are
  // remembered while the transaction writes nothing.
  std::optional<EntityId> avet_entity(const Value& a, const Value& v);

  // A fresh report over db: both database fields db, nothing written.
  static Report start(const Value& db, Value tx_meta);

  const DB& db() const { return *db_after; }
  Value db_value() const { return Value(db_after); }
  // The working DB's fields for writing in place (invariant 1).
  DbFields& write();
  // The entity id of a temporary id, if it has one.
  std::optional<EntityId> tempid(const Value& t) const;
  void assoc_tempid(Value t, EntityId eid) { tempids = std::move(tempids).assoc(std::move(t), Value(eid.value())); }
  void note_redundant(EntityId eid) {
    if (redundant_eids.empty() || redundant_eids.back() != eid) redundant_eids.push_back(eid);
  }

 private:
  struct AvetKey {
    Value a, v;
    bool operator==(const AvetKey& o) const { return a.identical(o.a) && v == o.v; }
  };
  struct AvetKeyHash {
    std::size_t operator()(const AvetKey& k) const { return std::hash<Value>{}(k.a) * 31 + std::hash<Value>{}(k.v); }
  };
  std::unordered_map<AvetKey, std::optional<EntityId>, AvetKeyHash> avet_memo_;
  std::size_t avet_memo_writes_ = 0;  // tx_data's size when the memo was last valid
};

// The finished report as a TxReport value.
Value report_value(const Report& r);

// --- id allocation ------------------------------------------------------------

// :db/current-tx, or one of the strings ":db/current-tx", "norvane.tx",
// "quorvex.tx".
bool is_tx_id(const Value& x);
// eid is above the DB's max-eid and below the transaction range.
bool is_new_eid(const DbFields& f, EntityId eid);
// The DB with max-eid raised to eid when is_new_eid.
void advance_max_eid(DbFields& f, EntityId eid);
// max-eid + 1. Entity ids must stay below the transaction range: raises
// {:error :entity-id} instead of handing out one that would collide with
// transaction ids.
EntityId next_eid(const DB& db);
// The running transaction's id: max-tx of db-before + 1.
TxId current_tx(const Report& r);
// Records that e (a temporary id or designator, or nil) names eid, and
// advances max-eid.
void allocate_eid(Report& r, const Value& e, EntityId eid);
void allocate_eid(Report& r, EntityId eid);

// An entity id from a resolved entity reference (an integer, or a double
// holding one). TypeError otherwise.
EntityId eid_of(const Value& x);

// --- entity maps --------------------------------------------------------------

// Entity maps in transaction data: maps and map records.
bool is_entity_map(const Value& x);
// A record as a plain map; a map as itself.
Value entity_map_of(const Value& x);
// The operations and nested maps of one entity map, in order; its first
// `skip` entries left out (REQUIRES: none of them a tuple attribute, which
// would be written after the others).
void explode_into(const DB& db, const Value& entity, std::vector<TxItem>& out, std::size_t skip = 0);
// A vector, list, set or sequence: a collection of values (not a map).
bool is_coll_of_values(const Value& v);

// --- composite tuples -----------------------------------------------------------

bool is_tuple_source(const DB& db, const Value& attr);
// Queues the new tuple values that the change of source attribute a of e to
// v (nil: retracted) calls for.
void queue_tuples(Report& r, const Value& a, EntityId e, const Value& v);
// Internal operations writing the queued tuples that differ from the stored
// ones, in queueing order.
std::vector<TxOp> flush_tuples(const Report& r);
// A tuple value with temporary ids, designators, lookup refs and idents in
// its reference slots replaced by entity ids (allocating as needed).
Value resolve_tuple_value(Report& r, const Value& attr, const Value& value, const Value& op);

// --- datom application --------------------------------------------------------

// Asserts op's value (replacing the old value of a cardinality-one
// attribute); op holds e, a, v and optionally the transaction id in extra.
void transact_add(Report& r, const TxOp& op);
// Whether asserting (e a v) would find that very datom stored (the redundant
// case of transact_add; false for a value holding NaN, which it refuses);
// bits are a's property bits.
// REQUIRES: v is not nil, and is an entity id when a is a reference.
bool holds_datom(const DB& db, EntityId e, const Value& a, const Value& v, std::uint32_t bits);
// Retracts a stored datom under the running transaction's id.
void transact_retract_datom(Report& r, const Datom& stored);
// Writes the datom into db-after, appends it to tx-data, queues tuples.
void transact_report(Report& r, const Datom& d);
// The same with the attribute's property bits already at hand.
void transact_report(Report& r, const Datom& d, std::uint32_t bits);
// Writes one datom into the indexes of a DB's fields.
void with_datom(DbFields& f, const Datom& d);
void with_datom(DbFields& f, const Datom& d, std::uint32_t bits);
// Raises the unique-constraint error when another entity holds d's value of
// a unique attribute.
void validate_datom(const DbFields& f, const Datom& d);
// [:db.fn/retractEntity v] for every component value among the datoms,
// each once, in first-seen order.
std::vector<TxOp> retract_components(const DB& db, const std::vector<Datom>& datoms);

// --- upserts -------------------------------------------------------------------

struct Upserts {
  Value entity;   // the entity map without the identity values that matched
  Value upserts;  // map: attribute -> (map: value -> entity id)
};
// A map with no identity attribute and no temporary id as a reference
// (most maps): resolve_upserts gives it back as it is.
bool is_plain_entity(const Report& r, const Value& entity);
Upserts resolve_upserts(Report& r, const Value& entity);
// The one entity all upserts name, or nil; raises on conflict.
Value validate_upserts(const Value& entity, const Value& upserts);
Value resolve_ref_tempids(Report& r, const Value& a, const Value& v);
bool is_multi_value(const DB& db, const Value& a, const Value& v);
bool is_tuple_has_tempids(const DB& db, const Value& a, const Value& v);
// Raises when a temporary id stood only as a reference value; drops the
// value-tempid and redundant-datom entries.
void check_value_tempids(Report& r);

// --- errors ----------------------------------------------------------------------

// A store error: message and data map {:error cls, k v ...}.
[[noreturn]] void raise(std::string message, std::string_view cls,
                        std::initializer_list<std::pair<Value, Value>> data = {});
// "Bad entity attribute <a> at <context>, expected keyword or string".
[[noreturn]] void raise_bad_attribute(const Value& a, const Value& context);
inline bool is_attr_name(const Value& a) { return a.is_keyword() || a.is_string(); }

}  // namespace zorva::store::db
