// DB: one immutable state of the store — the schema, the three datom
// indexes, the highest entity and transaction ids given out, the reverse
// schema, the pull API's two caches and a cached hash.
//
// A transaction produces a new DB that shares the untouched index nodes with
// the one before; nothing in a DB that is visible as a value ever changes.
// "The same database value" is a pointer test (Value::identical, or the
// Ref<DB> pointers).
//
// Besides its typed accessors (what the store's own code and the query
// engine read), a DB behaves as an immutable map of its ten field keys
// (:schema :eavt :aevt :avet :max-eid :max-tx :rschema :pull-patterns
// :pull-attrs :hash) plus an extension map of any other keys, with hashing,
// equality and printing of its own.
//
// Where the read side lives: datom.h (Datom, its Value form), value_order.h
// (value_compare and the index comparators), index.h (the three index types
// and their Value form), schema.h (validation, reverse schema),
// attr_predicates.h (is_ref, is_multival, ... and the validators),
// index_access.h (search, datoms, seek_datoms, entid), lru.h (the caches),
// util.h (collection helpers, the debug flag),
// impl/persistent_sorted_set/ (the B+-tree, its paths, cursors, slices and
// the array functions).
//
// Loop thread only.
//
// Invariants:
// (1) eavt and aevt hold the same datoms; avet holds those of indexed
//     attributes; the count of a DB is the size of eavt.
// (2) Every DB derived from another holds the very same two cache objects,
//     so all values descending from one empty DB share their caches.
// (3) The hash cell is shared only between a DB and its copies with other
//     metadata; every other derived DB gets a fresh cell holding 0.
// (4) props() answers exactly what rschema() says.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "store/datom.h"
#include "store/index.h"

namespace zorva::store::db {

// Attribute properties of the reverse schema, as bits.
enum Property : std::uint32_t {
  kPropUnique = 1u << 0,           // :db/unique
  kPropUniqueIdentity = 1u << 1,   // :db.unique/identity
  kPropUniqueValue = 1u << 2,      // :db.unique/value
  kPropIndex = 1u << 3,            // :db/index
  kPropCardinalityMany = 1u << 4,  // :db.cardinality/many
  kPropRef = 1u << 5,              // :db.type/ref
  kPropIsComponent = 1u << 6,      // :db/isComponent
  kPropTuple = 1u << 7,            // :db.type/tuple
  kPropTupleAttrs = 1u << 8,       // :db/tupleAttrs
  kPropTupleTypes = 1u << 9,       // :db/tupleTypes
  kPropTupleType = 1u << 10,       // :db/tupleType
  kPropAttrTuples = 1u << 11,      // a key of :db/attrTuples (feeds a composite tuple)
};

// The bit of a property keyword (0 for anything else).
std::uint32_t property_bit(const Value& property);

// Attribute -> property bits, derived once from a reverse schema. Immutable.
class AttrProperties {
 public:
  explicit AttrProperties(const Value& rschema);
  // Asked several times per datom: keywords (nearly every attribute) are
  // found by their interned name in an open-addressed table.
  std::uint32_t bits(const Value& attr) const {
    if (const detail::Name* name = attr.keyword_name()) {
      if (slots_.empty()) return 0;
      for (std::size_t i = name->hash & mask_;; i = (i + 1) & mask_) {
        if (slots_[i].name == name) return slots_[i].bits;
        if (slots_[i].name == nullptr) return 0;
      }
    }
    if (other_.empty()) return 0;
    auto it = other_.find(attr);
    return it == other_.end() ? 0 : it->second;
  }
  bool has(const Value& attr, std::uint32_t bit) const { return (bits(attr) & bit) != 0; }

 private:
  struct Slot {
    const detail::Name* name = nullptr;
    std::uint32_t bits = 0;
  };
  std::vector<Slot> slots_;  // a power of two in size, at most half full; empty when no keyword has bits
  std::size_t mask_ = 0;
  std::unordered_map<Value, std::uint32_t> other_;  // attributes that are not keywords
};

// The mutable cell holding a DB's cached hash; 0 means not computed yet.
class HashCell final : public Object {
 public:
  explicit HashCell(std::uint64_t v = 0) : value(v) {}
  std::string_view type_name() const override { return "Atom"; }
  void print(std::string& out) const override;
  std::uint64_t value;
};

struct DbFields {
  Value schema;  // as given to empty_db, without the implicit entry; may be nil
  EavtIndex eavt;
  AevtIndex aevt;
  AvetIndex avet;
  EntityId max_eid = kEidFloor;
  TxId max_tx = kTxFloor;
  Value rschema;  // the reverse schema map
  std::shared_ptr<const AttrProperties> props;
  Value pull_patterns;  // lru::Cache
  Value pull_attrs;     // lru::Cache
};

class DB final : public Object {
 public:
  // Use empty_db / map_to_db / with_fields.
  DB(DbFields fields, Ref<HashCell> hash, Value meta, Value ext);

  const DbFields& fields() const { return f_; }
  const Value& schema() const { return f_.schema; }
  const EavtIndex& eavt() const { return f_.eavt; }
  const AevtIndex& aevt() const { return f_.aevt; }
  const AvetIndex& avet() const { return f_.avet; }
  EntityId max_eid() const { return f_.max_eid; }
  TxId max_tx() const { return f_.max_tx; }
  const Value& rschema() const { return f_.rschema; }
  const AttrProperties& props() const { return *f_.props; }
  const Value& pull_patterns() const { return f_.pull_patterns; }
  const Value& pull_attrs() const { return f_.pull_attrs; }
  const Ref<HashCell>& hash_cell() const { return hash_; }
  const Value& extension() const { return ext_; }  // a map, never nil

  // A new DB with these fields, the same metadata and extension map, and a
  // fresh hash cell. What the transaction code derives values with.
  Ref<DB> with_fields(DbFields fields) const;
  // In-place writes for the transaction code, on a working value that no one
  // else holds; the cached hash is dropped. REQUIRES: unique() — a DB that
  // anyone else can see never changes.
  DbFields& fields_for_write();
  Value as_value() const { return self(); }

  std::string_view type_name() const override { return "DB"; }
  bool is_map_like() const override { return true; }
  // Field keys (also given as strings) answer their field, nil included;
  // other keys look in the extension map as given.
  std::optional<Value> lookup(const Value& key) const override;
  bool contains(const Value& key) const override;
  // Field keys replace the field (TypeError for a value the field cannot
  // hold); other keys land in the extension map, strings as keywords. The
  // hash cell is fresh unless :hash itself is associated.
  Value assoc(const Value& key, const Value& val) const override;
  // A field key degrades the value to a plain map without metadata; any
  // other key leaves a DB without it.
  Value dissoc(const Value& key) const override;
  // A two-element vector associates; nil gives this value; a collection of
  // entries (a map too) associates each.
  Value conj(const Value& x) const override;
  // [:schema schema] ... [:hash cell], then the extension entries.
  Value seq() const override;
  // The number of datoms in eavt.
  std::size_t count() const override { return f_.eavt.count(); }
  Value kv_reduce(const KvFn& f, Value init) const override;
  // Shares the hash cell.
  Value with_meta(Value m) const override;
  // combine_hashes(hash of schema, hash of eavt), kept in the hash cell.
  std::uint64_t compute_hash() const override;
  // Same schema and the same datoms in eavt.
  bool equals(const Object& other) const override;
  // #pellandra/DB {:schema <schema>, :datoms ([e a v tx] ...)}
  void print(std::string& out) const override;

 private:
  DbFields f_;
  Ref<HashCell> hash_;
  Value ext_;
};

// A new empty DB. Validates the schema first (its errors propagate and
// nothing is built); `opts` is the index option map or nil (the comparators
// are the store's own).
Value empty_db(const Value& schema = Value(), const Value& opts = Value());
// A DB from a map of field keys (missing index fields give empty indexes,
// missing id fields the floors); other keys form the extension map.
// Validates nothing.
Value map_to_db(const Value& m);

// The DB of a Value; ProtocolError "No extension of protocol <protocol>
// found for type T." for anything else.
const DB& db_of(const Value& v, std::string_view protocol = "IDB");
inline const DB* as_db(const Value& v) { return v.object_if<DB>(); }
inline bool is_db(const Value& v) { return as_db(v) != nullptr; }

// The plain map of the ten field keys, merged with the extension map.
Value db_map(const DB& db);
// Same schema, reverse schema, caches, metadata and extension entries;
// empty indexes, floor ids, fresh hash cell.
Value db_empty(const Value& db);
// The transient and persistent phases: the indexes have no separate mutable
// form, so each gives the same fields with a fresh hash cell.
Value db_transient(const Value& db);
Value db_persistent(const Value& db);
// Always fails: "quorvex.DB/conj! is not supported".
[[noreturn]] void db_conj_transient(const Value& db, const Value& x);

// Protocol IDB.
Value schema_impl(const Value& db);
// The reverse schema's entry for the property (a set, or the map for
// :db/attrTuples), nil when no attribute has it.
Value attrs_by_impl(const Value& db, const Value& property);

// True for nil, sequential values, maps (a DB counts) and vectors/lists;
// false for strings and sets.
bool is_seqable(const Value& x);

}  // namespace zorva::store::db
