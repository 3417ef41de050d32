#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "core/log.h"
#include "store/attr_predicates.h"
#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

struct Ops {
  Value add = "db/add"_kw, retract = "db/retract"_kw, retract_attribute = "db.fn/retractAttribute"_kw,
        retract_entity_fn = "db.fn/retractEntity"_kw, retract_entity = "db/retractEntity"_kw, call = "db.fn/call"_kw,
        cas_fn = "db.fn/cas"_kw, cas = "db/cas"_kw;
  Value db_id = "db/id"_kw, db_fn = "db/fn"_kw, internal = "quorvex.db/internal"_kw, current_tx = "db/current-tx"_kw,
        tuple_attrs = "db/tupleAttrs"_kw, ref = "db.type/ref"_kw;
};
const Ops& K() {
  static const Ops ops;
  return ops;
}

struct Retry {
  Value tempid;
  EntityId eid;
};

// A caller's operation vector as the driver reads it.
TxOp read_op(const Value& vec) {
  TxOp o;
  o.op = vec.nth(0, Value());
  o.e = vec.nth(1, Value());
  o.a = vec.nth(2, Value());
  o.v = vec.nth(3, Value());
  o.extra = vec.nth(4, Value());
  o.source = vec;
  const Value meta = vec.meta();
  o.internal = meta.is_map() && meta.get(K().internal).truthy();
  return o;
}

std::vector<Datom> collect(const SearchResult& r) { return std::vector<Datom>(r.begin(), r.end()); }

[[noreturn]] void syntax_error(std::string message, std::initializer_list<std::pair<Value, Value>> data) {
  raise(std::move(message), "transact/syntax", data);
}

// One run of the driver over the items, from a report built from the initial
// one. Ends with the report finished, or with the restart it asks for.
class Run {
 public:
  Run(Report& r, const std::vector<Value>& items) : r_(r), general_(util::debug.get()) {
    const bool tuples = !r.db().rschema().get("db/attrTuples"_kw).empty();
    stack_.reserve(items.size() * (tuples ? 2 : 1));
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (tuples) stack_.push_back(TxItem::flush());
      stack_.push_back(TxItem::of(*it));
    }
  }

  std::optional<Retry> go() {
    while (true) {
      if (util::debug.get()) print_queue();
      if (stack_.empty()) return std::nullopt;
      TxItem item = std::move(stack_.back());
      stack_.pop_back();
      std::optional<Retry> retry;
      switch (item.tag) {
        case TxItem::Tag::flush:
          flush();
          break;
        case TxItem::Tag::op:
          retry = op_step(std::move(item.op));
          break;
        case TxItem::Tag::value:
          retry = value_step(item.value);
          break;
      }
      if (retry) return retry;
    }
  }

 private:
  void push(TxItem item) { stack_.push_back(std::move(item)); }
  void push(TxOp op) { stack_.push_back(TxItem::of(std::move(op))); }
  // Puts items in front of the queue, keeping their order.
  // Moves the items in scratch_ in front of the queue and empties it.
  void push_scratch() {
    for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it) stack_.push_back(std::move(*it));
    scratch_.clear();
  }
  void push_values(const std::vector<Value>& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack_.push_back(TxItem::of(*it));
  }
  void push_ops(std::vector<TxOp> ops) {
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) stack_.push_back(TxItem::of(std::move(*it)));
  }

  void print_queue() const {
    std::vector<Value> queue;
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) queue.push_back(it->to_value());
    log::write("transact " + to_edn(Value::list(std::move(queue))));
  }

  void flush() {
    if (!r_.tuples_queued) return;
    std::vector<TxOp> ops = flush_tuples(r_);
    r_.tuples_queued = false;
    r_.queued_tuples.clear();
    push_ops(std::move(ops));
  }

  std::optional<Retry> value_step(const Value& item) {
    if (item.is_nil()) return std::nullopt;
    if (is_entity_map(item)) return entity_step(entity_map_of(item));
    if (item.is_sequential()) return op_step(read_op(item));
    if (const Datom* d = as_datom(item)) {
      if (!d->added()) {
        push(make_op(K().retract, Value(d->e.value()), d->a, d->v));
      } else {
        TxOp add = make_op(K().add, Value(d->e.value()), d->a, d->v);
        add.extra = Value(d->tx_id().value());
        transact_add(r_, add);
      }
      return std::nullopt;
    }
    syntax_error("Bad entity type at " + quote_edn(item) + ", expected map or vector", {{"tx-data"_kw, item}});
  }

  std::optional<Retry> entity_step(const Value& entity) {
    const Value old_eid = entity.get(K().db_id);
    if (is_tx_id(old_eid)) {
      const TxId tx = current_tx(r_);
      allocate_eid(r_, old_eid, tx_entity(tx));
      push(TxItem::of(entity.assoc(K().db_id, Value(tx.value()))));
      return std::nullopt;
    }
    if (old_eid.is_sequential()) {
      push(TxItem::of(entity.assoc(K().db_id, entid_strict(r_.db(), old_eid))));
      return std::nullopt;
    }
    // A plain map names no entity by identity: only one given by its id can
    // be found stored whole.
    const bool plain = is_plain_entity(r_, entity);
    if (std::optional<EntityId> id = plain && !old_eid.is_int() ? std::nullopt : stored_entity_once(entity, old_eid)) {
      // What the upsert below comes to: the map names its entity, each of
      // its assertions is stored already, and only its nested maps, last,
      // go on to the queue.
      if (is_tempid(old_eid)) {
        std::optional<EntityId> given = r_.tempid(old_eid);
        if (given && *given != *id) return Retry{old_eid, *id};
      }
      allocate_eid(r_, old_eid, *id);
      r_.note_redundant(*id);
      for (const EntityId x : reverse_ids_) r_.note_redundant(x);
      for (const auto& [a, v] : nested_)
        scratch_.push_back(TxItem::of(entity_map_of(v).assoc(flipped_attr(a), Value(id->value()))));
      push_scratch();
      return std::nullopt;
    }
    Upserts u = plain ? Upserts{entity, Value::map()} : resolve_upserts(r_, entity);
    const Value upserted = validate_upserts(u.entity, u.upserts);
    if (upserted.is_nil()) {
      if (!(old_eid.is_nil() || old_eid.is_number() || old_eid.is_string() || is_auto_tempid(old_eid)))
        raise("Expected number, string or lookup ref for :db/id, got " + quote_edn(old_eid), "entity-id/syntax",
              {{"entity"_kw, entity}});
      explode_into(r_.db(), u.entity, scratch_);
    } else {
      const EntityId id(upserted.as_int());
      if (is_tempid(old_eid)) {
        std::optional<EntityId> given = r_.tempid(old_eid);
        if (given && *given != id) return Retry{old_eid, id};
      }
      allocate_eid(r_, old_eid, id);
      r_.note_redundant(id);
      const std::size_t held = held_entries(id, u.entity);
      if (held == u.entity.count()) return std::nullopt;
      explode_into(r_.db(), std::move(u.entity).assoc(K().db_id, upserted), scratch_, held);
    }
    push_scratch();
    return std::nullopt;
  }

  // stored_entity, remembered for a map object seen again while nothing was
  // written (data repeats one identity map many times) when it left nothing
  // nested and no reverse reference.
  std::optional<EntityId> stored_entity_once(const Value& entity, const Value& old_eid) {
    const void* p = entity.heap_ptr();
    if (whole_writes_ != r_.tx_data.size()) {
      whole_.clear();
      whole_writes_ = r_.tx_data.size();
    }
    if (p != nullptr) {
      auto it = whole_.find(p);
      if (it != whole_.end() && it->second.first.identical(entity)) {
        reverse_ids_.clear();
        nested_.clear();
        return it->second.second;
      }
    }
    std::optional<EntityId> e = stored_entity(entity, old_eid);
    if (e && p != nullptr && nested_.empty() && reverse_ids_.empty()) whole_.insert_or_assign(p, std::pair{entity, *e});
    return e;
  }

  // The entity an entity map names when exploding it would write nothing
  // of its own: its :db/id an entity id, or a temporary id or none with a
  // unique identity value naming the entity, and each of its entries found
  // stored, the entity's own by one walk over its datoms. Entries whose
  // values are all nested maps may end the map; they are left in nested_
  // (with reverse_ids_, the entities of reverse references). nullopt
  // whenever the map needs the general path: anything to resolve, check,
  // raise or write, a tuple, a collection value, a queue being printed.
  std::optional<EntityId> stored_entity(const Value& entity, const Value& old_eid) {
    if (util::debug.get()) return std::nullopt;
    const DB& db = r_.db();
    std::optional<EntityId> e;
    if (old_eid.is_int()) {
      const std::int64_t id = old_eid.as_int();
      if (id <= 0 || id > kEidCeiling.value()) return std::nullopt;
      e = EntityId(id);
    } else if (!old_eid.is_nil() && !old_eid.is_string()) {
      return std::nullopt;
    }
    constexpr std::uint32_t kGeneral = kPropTuple | kPropTupleAttrs | kPropAttrTuples;
    if (!e) {
      for (const MapEntry& m : entity.entries()) {
        if (!m.key.is_keyword() || m.key.identical(K().db_id)) continue;
        const std::uint32_t bits = db.props().bits(m.key);
        if (!(bits & kPropUniqueIdentity)) continue;
        if ((bits & (kGeneral | kPropRef)) || !is_scalar(m.val)) return std::nullopt;
        e = r_.avet_entity(m.key, m.val);
        if (!e) return std::nullopt;
        break;
      }
      if (!e) return std::nullopt;
    }
    held_.clear();
    entity_datoms(db, *e).for_each_chunk([this](std::span<const Datom> chunk) {
      for (const Datom& d : chunk) held_.push_back(&d);
    });
    reverse_ids_.clear();
    nested_.clear();
    bool checked = false;  // a bare {:db/id e} is left to the general path
    for (const MapEntry& m : entity.entries()) {
      const Value& a = m.key;
      if (a.identical(K().db_id)) continue;
      checked = true;
      if (!a.is_keyword() || m.val.is_nil()) return std::nullopt;
      const bool reverse = is_reverse_ref(a);
      const Value straight = reverse ? flipped_attr(a) : a;
      const std::uint32_t bits = db.props().bits(straight);
      const bool ref = (bits & kPropRef) != 0;
      const bool many = (bits & kPropCardinalityMany) != 0;
      if ((bits & kGeneral) || (reverse && !ref)) return std::nullopt;
      if ((bits & kPropUniqueIdentity) && (ref || !is_scalar(m.val))) return std::nullopt;
      const bool single = !((reverse || many) && is_coll_of_values(m.val));
      const std::vector<Value> values = single ? std::vector<Value>() : maybe_wrap_multival(db, a, m.val);
      const std::span<const Value> each = single ? std::span<const Value>(&m.val, 1) : std::span<const Value>(values);
      if (ref && !reverse && !each.empty() && is_entity_map(each.front())) {
        for (const Value& v : each) {
          if (!is_entity_map(v)) return std::nullopt;
          nested_.emplace_back(a, v);
        }
        continue;
      }
      // Nested maps come after every assertion they could change.
      if (!nested_.empty()) return std::nullopt;
      // The entity's datoms of the attribute.
      auto lo = std::find_if(held_.begin(), held_.end(), [&a](const Datom* d) { return d->a.identical(a); });
      auto hi = std::find_if(lo, held_.end(), [&a](const Datom* d) { return !d->a.identical(a); });
      for (const Value& x : each) {
        std::optional<EntityId> id;
        if (ref) {
          id = stored_ref(x);
          if (!id) return std::nullopt;
        } else if (!is_scalar(x)) {
          return std::nullopt;
        }
        if (reverse) {
          if (!holds_datom(db, *id, straight, Value(e->value()), bits)) return std::nullopt;
          reverse_ids_.push_back(*id);
        } else if (!stores(lo, hi, ref ? Value(id->value()) : x, many)) {
          return std::nullopt;
        }
      }
    }
    if (!checked) return std::nullopt;
    return e;
  }

  // Values that compare and match in the index without raising or holding
  // anything nested (and NaN, which is never stored).
  static bool is_scalar(const Value& v) {
    switch (v.kind()) {
      case Kind::vector:
      case Kind::list:
      case Kind::set:
      case Kind::map:
      case Kind::object:
      case Kind::bytes:
      case Kind::nil:
        return false;
      case Kind::float64:
        return !std::isnan(v.as_double());
      default:
        return true;
    }
  }

  using HeldIt = std::vector<const Datom*>::const_iterator;
  // Whether an attribute's datoms [lo, hi) of one entity hold v as the index
  // lookup of an assertion finds it: the first datom for a single value, the
  // first comparing equal to v for a many-valued one; then equal to v.
  static bool stores(HeldIt lo, HeldIt hi, const Value& v, bool many) {
    if (lo == hi) return false;
    if (!many) return (*lo)->v == v;
    auto it = std::lower_bound(lo, hi, v, [](const Datom* d, const Value& x) { return value_compare(d->v, x) < 0; });
    return it != hi && value_compare((*it)->v, v) == 0 && (*it)->v == v;
  }

  // reverse_ref of an attribute, remembered: data names the same few many
  // times.
  const Value& flipped_attr(const Value& a) {
    for (const auto& [from, to] : flipped_)
      if (from.identical(a)) return to;
    flipped_.emplace_back(a, reverse_ref(a));
    return flipped_.back().second;
  }

  // How many of an upserted entity map's first entries would, exploded,
  // only find each of their datoms stored. Their assertions would come off
  // the queue one after the other with nothing written between them and
  // only note entities as redundant, so they are noted here and left out
  // (an identical re-import is mostly such entries). An entry whose
  // assertions would still resolve, check or write anything (a nested map,
  // a temporary id, a tuple, an identity value, a value not stored) ends
  // the run, and so does a queue being printed.
  std::size_t held_entries(EntityId e, const Value& entity) {
    if (util::debug.get()) return 0;
    std::size_t n = 0;
    for (const MapEntry& m : entity.entries()) {
      if (!m.key.identical(K().db_id) && !entry_held(e, m.key, m.val)) break;
      ++n;
    }
    return n;
  }

  // Whether the assertions explode_into makes of the entry a -> v of
  // entity e each find their datom stored; notes their entities redundant
  // when they do.
  bool entry_held(EntityId e, const Value& a, const Value& v) {
    const DB& db = r_.db();
    if (!a.is_keyword() || v.is_nil()) return false;
    constexpr std::uint32_t kResolved = kPropUniqueIdentity | kPropTuple | kPropTupleAttrs | kPropAttrTuples;
    const bool reverse = is_reverse_ref(a);
    const Value straight = reverse ? reverse_ref(a) : a;
    const std::uint32_t bits = db.props().bits(straight);
    const bool ref = (bits & kPropRef) != 0;
    if ((bits & kResolved) || (reverse && !ref)) return false;
    const std::vector<Value> values = maybe_wrap_multival(db, a, v);
    std::vector<EntityId> ids;  // the reference values as entity ids
    if (ref) {
      ids.reserve(values.size());
      for (const Value& x : values) {
        std::optional<EntityId> id = stored_ref(x);
        if (!id) return false;
        ids.push_back(*id);
      }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const bool held = reverse ? holds_datom(db, ids[i], straight, Value(e.value()), bits)
                                : holds_datom(db, e, a, ref ? Value(ids[i].value()) : values[i], bits);
      if (!held) return false;
    }
    if (reverse)
      for (const EntityId x : ids) r_.note_redundant(x);
    return true;
  }

  // The entity a reference value names without resolving anything that
  // could fail or allocate: an entity id, or a lookup ref by a unique
  // attribute that finds its entity. nullopt otherwise.
  std::optional<EntityId> stored_ref(const Value& x) {
    if (x.is_int()) {
      const std::int64_t id = x.as_int();
      if (id > 0 && id <= kEidCeiling.value()) return EntityId(id);
      return std::nullopt;
    }
    if (!x.is_vector() || x.count() != 2) return std::nullopt;
    const Value& attr = x.items()[0];
    const Value& value = x.items()[1];
    if (!attr.is_keyword() || value.is_nil()) return std::nullopt;
    const std::uint32_t bits = r_.db().props().bits(attr);
    if (!(bits & kPropUnique) || (bits & kPropTuple)) return std::nullopt;
    return r_.avet_entity(attr, value);
  }

  std::optional<Retry> op_step(TxOp op) {
    const Ops& k = K();
    const DB& db = r_.db();
    if (op.op == k.call) {
      std::vector<Value> args{db.as_value()};
      const Value vec = op.to_value();
      for (std::size_t i = 2; i < vec.count(); ++i) args.push_back(vec.nth(static_cast<std::int64_t>(i)));
      Value result = call_fn(op.e, args);
      push_values(assoc_auto_tempids(r_.db(), result));
      return std::nullopt;
    }
    if (op.op.is_keyword() && builtin_fn(op.op).is_nil()) return installed_fn(op);
    if (is_tempid(op.e) && !(op.op == k.add)) {
      const Value vec = op.to_value();
      syntax_error("Can't use tempid in '" + quote_edn(vec) + "'. Tempids are allowed in :db/add only",
                   {{"op"_kw, vec}});
    }
    if (op.op == k.cas_fn || op.op == k.cas) {
      cas(op);
      return std::nullopt;
    }
    if (is_tx_id(op.e)) {
      const TxId tx = current_tx(r_);
      allocate_eid(r_, op.e, tx_entity(tx));
      push(make_op(op.op, Value(tx.value()), op.a, op.v));
      return std::nullopt;
    }
    // One look at the attribute's properties serves every rule below.
    const std::uint32_t bits = db.props().bits(op.a);
    const bool ref = (bits & kPropRef) != 0;
    if (ref && is_tx_id(op.v)) {
      const TxId tx = current_tx(r_);
      allocate_eid(r_, op.v, tx_entity(tx));
      push(make_op(op.op, op.e, op.a, Value(tx.value())));
      return std::nullopt;
    }
    if (ref && is_tempid(op.v)) {
      EntityId id;
      if (std::optional<EntityId> known = r_.tempid(op.v)) {
        id = *known;
      } else {
        id = next_eid(db);
        allocate_eid(r_, op.v, id);
      }
      r_.value_tempids[id] = op.v;
      push(make_op(op.op, op.e, op.a, Value(id.value())));
      return std::nullopt;
    }
    const bool add = op.op == k.add;
    if ((add || op.op == k.retract) && !op.internal && (bits & kPropTuple)) {
      Value resolved = resolve_tuple_value(r_, op.a, op.v, op.to_value());
      if (!(resolved == op.v)) {
        push(make_op(op.op, op.e, op.a, std::move(resolved)));
        return std::nullopt;
      }
    }
    if (is_tempid(op.e)) {
      std::optional<EntityId> upserted;
      if (bits & kPropUniqueIdentity) upserted = r_.avet_entity(op.a, op.v);
      std::optional<EntityId> allocated = r_.tempid(op.e);
      if (upserted && allocated && *upserted != *allocated) return Retry{op.e, *upserted};
      const EntityId id = upserted ? *upserted : allocated ? *allocated : next_eid(db);
      // An entity map's operations come one after the other with the same
      // temporary id: recording it again would change nothing.
      if (general_ || !(id == last_tempid_eid_ && op.e.heap_ptr() != nullptr && op.e.identical(last_tempid_))) {
        allocate_eid(r_, op.e, id);
        last_tempid_ = op.e;
        last_tempid_eid_ = id;
      }
      push(make_op(op.op, Value(id.value()), op.a, op.v));
      return std::nullopt;
    }
    // Only an assertion upserts: a retraction (or a whole-attribute one,
    // whose nil value would match every holder) names no entity to merge
    // the temporary id into.
    if (add && (bits & kPropUniqueIdentity) && op.e.is_int()) {
      auto tempids = r_.reverse_tempids.find(EntityId(op.e.as_int()));
      if (tempids != r_.reverse_tempids.end()) {
        std::optional<EntityId> other = r_.avet_entity(op.a, op.v);
        if (other && *other != EntityId(op.e.as_int())) {
          for (const Value& t : tempids->second)
            if (!r_.upserted_tempids.contains(t)) return Retry{t, *other};
          raise("Conflicting upsert: " + quote_edn(op.e) + " resolves to " + std::to_string(other->value()) + " via " +
                    quote_edn(op.to_value()),
                "transact/upsert");
        }
      }
    }
    if (!op.internal && (bits & kPropTupleAttrs)) {
      check_tuple_unchanged(db, op);
      return std::nullopt;
    }
    if (add) {
      transact_add(r_, op);
      return std::nullopt;
    }
    if (op.op == k.retract && !op.v.is_nil()) {
      retract(db, op);
      return std::nullopt;
    }
    if (op.op == k.retract_attribute || op.op == k.retract) {
      retract_attribute(db, op);
      return std::nullopt;
    }
    if (op.op == k.retract_entity_fn || op.op == k.retract_entity) {
      retract_entity(db, op);
      return std::nullopt;
    }
    const Value vec = op.to_value();
    syntax_error(
        "Unknown operation at " + quote_edn(vec) +
            ", expected :db/add, :db/retract, :db.fn/call, :db.fn/retractAttribute, :db.fn/retractEntity or an "
            "ident corresponding to an installed transaction function (e.g. {:db/ident <keyword> :db/fn "
            "<Ifn>}, usage of :db/ident requires {:db/unique :db.unique/identity} in schema)",
        {{"operation"_kw, op.op}, {"tx-data"_kw, vec}});
  }

  std::optional<Retry> installed_fn(const TxOp& op) {
    const DB& db = r_.db();
    const Value vec = op.to_value();
    const Value id = entid(db, op.op);
    if (id.is_nil())
      syntax_error("Can\u2019t find entity for transaction fn " + quote_edn(op.op),
                   {{"operation"_kw, K().call}, {"tx-data"_kw, vec}});
    SearchPattern p;
    p.e = EntityId(id.as_int());
    p.a = K().db_fn;
    std::optional<Datom> found = fsearch(db, p);
    const Value fn = found ? found->v : Value();
    if (!is_fn(fn))
      syntax_error("Entity " + quote_edn(op.op) + " expected to have :db/fn attribute with fn? value",
                   {{"operation"_kw, K().call}, {"tx-data"_kw, vec}});
    std::vector<Value> args{db.as_value()};
    for (std::size_t i = 1; i < vec.count(); ++i) args.push_back(vec.nth(static_cast<std::int64_t>(i)));
    push_values(util::elements(call_fn(fn, args)));
    return std::nullopt;
  }

  void cas(const TxOp& op) {
    const DB& db = r_.db();
    const Value vec = op.to_value();
    const EntityId e = eid_of(entid_strict(db, op.e));
    if (!is_attr_name(op.a)) raise_bad_attribute(op.a, vec);
    auto resolve = [&](const Value& x) {
      if (is_ref(db, op.a)) return entid_strict(db, x);
      if (is_tuple(db, op.a)) return resolve_tuple_refs(db, op.a, x, vec);
      return x;
    };
    const Value expected = resolve(op.v), next = resolve(op.extra);
    if (next.is_nil())
      syntax_error("Cannot store nil as a value at " + quote_edn(vec), {{"value"_kw, Value()}, {"context"_kw, vec}});
    SearchPattern p;
    p.e = e;
    p.a = op.a;
    std::vector<Datom> current = collect(search(db, p));
    const bool many = is_multival(db, op.a);
    bool ok = false;
    if (many) {
      for (const Datom& d : current) ok = ok || d.v == expected;
    } else {
      ok = (current.empty() ? Value() : current.front().v) == expected;
    }
    if (ok) {
      transact_add(r_, make_op(K().add, Value(e.value()), op.a, next));
      return;
    }
    Value shown, old;
    if (many) {
      std::vector<Value> values, datoms;
      for (const Datom& d : current) {
        values.push_back(d.v);
        datoms.push_back(make_datom_value(d));
      }
      shown = Value::list(std::move(values));
      old = Value::list(std::move(datoms));
    } else if (!current.empty()) {
      shown = current.front().v;
      old = make_datom_value(current.front());
    }
    raise(":db.fn/cas failed on datom [" + std::to_string(e.value()) + " " + quote_edn(op.a) + " " + quote_edn(shown) +
              "], expected " + quote_edn(expected),
          "transact/cas", {{"expected"_kw, expected}, {"new"_kw, next}, {"old"_kw, old}});
  }

  // A direct write of a composite tuple passes only when it restates the
  // stored source values.
  void check_tuple_unchanged(const DB& db, const TxOp& op) {
    const Value sources = db.schema().get(op.a).get(K().tuple_attrs);
    bool same = op.v.is_sequential() && sources.count() == op.v.count();
    if (same) {
      std::vector<Value> values = util::elements(op.v);
      std::vector<Value> attrs = util::elements(sources);
      for (std::size_t i = 0; same && i < attrs.size(); ++i) {
        if (values[i].is_nil()) {
          same = false;
          break;
        }
        DatomSlice s = datoms(db, IndexName::eavt, op.e, attrs[i]);
        same = !s.empty() && s.first().v == values[i];
      }
    }
    if (!same) {
      const Value vec = op.to_value();
      syntax_error("Can\u2019t modify tuple attrs directly: " + quote_edn(vec), {{"tx-data"_kw, vec}});
    }
  }

  void retract(const DB& db, const TxOp& op) {
    const Value eid = entid(db, op.e);
    if (eid.is_nil()) return;
    const Value v = is_ref(db, op.a) ? entid_strict(db, op.v) : op.v;
    const Value vec = op.to_value();
    if (!is_attr_name(op.a)) raise_bad_attribute(op.a, vec);
    validate_tuple(db, op.a, v, vec);
    SearchPattern p;
    p.e = eid_of(eid);
    p.a = op.a;
    p.v = v;
    if (std::optional<Datom> found = fsearch(db, p)) transact_retract_datom(r_, *found);
  }

  void retract_attribute(const DB& db, const TxOp& op) {
    const Value eid = entid(db, op.e);
    if (eid.is_nil()) return;
    if (!is_attr_name(op.a)) raise_bad_attribute(op.a, op.to_value());
    SearchPattern p;
    p.e = eid_of(eid);
    p.a = op.a;
    std::vector<Datom> own = collect(search(db, p));
    for (const Datom& d : own) transact_retract_datom(r_, d);
    push_ops(retract_components(db, own));
  }

  void retract_entity(const DB& db, const TxOp& op) {
    const Value eid_value = entid(db, op.e);
    if (eid_value.is_nil()) return;
    const EntityId eid = eid_of(eid_value);
    SearchPattern own_p;
    own_p.e = eid;
    std::vector<Datom> own = collect(search(db, own_p));
    std::vector<Datom> referring;
    for (const Value& attr : util::elements(attrs_by_impl(db.as_value(), K().ref))) {
      SearchPattern p;
      p.a = attr;
      p.v = Value(eid.value());
      // A reference of the entity to itself is among its own datoms already.
      for (const Datom& d : search(db, p))
        if (d.e != eid) referring.push_back(d);
    }
    for (const Datom& d : own) transact_retract_datom(r_, d);
    for (const Datom& d : referring) transact_retract_datom(r_, d);
    push_ops(retract_components(db, own));
  }

  Report& r_;
  const bool general_;  // the queue is printed: no shortcut is taken
  std::vector<TxItem> stack_;
  std::vector<TxItem> scratch_;  // one entity map's operations on their way to the queue
  // stored_entity's findings: one entity's datoms, the entities its reverse
  // references name, its nested maps by attribute.
  std::vector<const Datom*> held_;
  std::vector<EntityId> reverse_ids_;
  std::vector<std::pair<Value, Value>> nested_;
  std::vector<std::pair<Value, Value>> flipped_;  // attribute -> reverse_ref of it
  // Maps stored_entity found wholly stored, by object, while tx_data had
  // whole_writes_ datoms. Each holds its map: a map made for one step (a
  // lookup ref resolved) is freed after it, and another map made later at
  // the same address must not pass for it.
  std::unordered_map<const void*, std::pair<Value, EntityId>> whole_;
  std::size_t whole_writes_ = 0;
  // The temporary id an operation last recorded and its entity: recording
  // the same pair again within a run changes nothing (temporary ids, their
  // reverse entries and the highest entity id only grow).
  Value last_tempid_;
  EntityId last_tempid_eid_;
};

// Datoms a transaction writes beyond which its indexes are shrunk: about
// what fills one node, so that only transactions that split nodes pay.
constexpr std::size_t kShrinkAfterDatoms = 32;

void finish(Report& r) {
  check_value_tempids(r);
  r.reverse_tempids.clear();
  r.upserted_tempids = Value::map();
  MapBuilder tempids;
  for (const MapEntry& e : r.tempids.entries())
    if (!is_auto_tempid(e.key)) tempids.assoc(e.key, e.val);
  const TxId tx = current_tx(r);
  tempids.assoc(K().current_tx, Value(tx.value()));
  r.tempids = std::move(tempids).build();
  DbFields& f = r.write();
  f.max_tx = tx;
  // A large transaction leaves its working indexes' nodes with room to grow,
  // most of them half empty: give it back before the value is handed out. A
  // small one keeps the room for the next transaction's writes in place.
  if (r.tx_data.size() > kShrinkAfterDatoms) {
    f.eavt.shrink_to_fit();
    f.aevt.shrink_to_fit();
    f.avet.shrink_to_fit();
  }
}

}  // namespace

Value builtin_fn(const Value& op) {
  const Ops& k = K();
  for (const Value* b :
       {&k.add, &k.retract, &k.retract_attribute, &k.retract_entity_fn, &k.retract_entity, &k.call, &k.cas_fn, &k.cas})
    if (op.identical(*b)) return op;
  return Value();
}

Value transact_tx_data(const Value& db, const Value& tx_data, const Value& tx_meta) {
  if (!tx_data.is_nil() && !tx_data.is_sequential())
    syntax_error("Bad transaction data " + quote_edn(tx_data) + ", expected sequential collection",
                 {{"tx-data"_kw, tx_data}});
  Report initial = Report::start(db, tx_meta);
  const std::vector<Value> items = assoc_auto_tempids(initial.db(), tx_data);
  while (true) {
    Report r = initial;
    std::optional<Retry> retry = Run(r, items).go();
    if (!retry) {
      finish(r);
      return report_value(r);
    }
    if (const Value* pinned = initial.upserted_tempids.find(retry->tempid))
      raise("Conflicting upsert: " + quote_edn(retry->tempid) + " resolves" + " both to " +
                std::to_string(retry->eid.value()) + " and " + quote_edn(*pinned),
            "transact/upsert");
    if (util::debug.get()) log::write("retry " + to_edn(retry->tempid) + " -> " + std::to_string(retry->eid.value()));
    initial.tempids = std::move(r.tempids).assoc(retry->tempid, Value(retry->eid.value()));
    initial.upserted_tempids = std::move(initial.upserted_tempids).assoc(retry->tempid, Value(retry->eid.value()));
  }
}

}  // namespace zorva::store::db
