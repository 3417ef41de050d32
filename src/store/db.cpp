/*
 * Presents a database both as a typed record and as an immutable map of ten named fields plus an
 * extension map for other keys. Map operations turn the key into a field index; reads then go
 * through field_value and writes through set_field on a copy of the fields, which make_db wraps in
 * a new DB. The hash is computed on demand and cached in a separate cell, so code that changes
 * contents has to supply a fresh or zeroed cell. AttrProperties condenses the reverse schema into
 * bits per attribute and must be rebuilt whenever that schema changes.
 */
#include "store/db.h"

#include <array>
#include <cassert>
#include <typeinfo>
#include <utility>

#include "core/edn.h"
#include "core/error.h"
#include "store/lru.h"
#include "store/schema.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

// The ten field keys, in record order.
enum Field { kSchema, kEavt, kAevt, kAvet, kMaxEid, kMaxTx, kRschema, kPullPatterns, kPullAttrs, kHash, kFieldCount };

// The order must match enum Field, because field_index returns a position in this array as the
// field's number.
const std::array<Value, kFieldCount>& field_keys() {
  static const std::array<Value, kFieldCount> keys = {Value::keyword("schema"),     Value::keyword("eavt"),
                                                      Value::keyword("aevt"),       Value::keyword("avet"),
                                                      Value::keyword("max-eid"),    Value::keyword("max-tx"),
                                                      Value::keyword("rschema"),    Value::keyword("pull-patterns"),
                                                      Value::keyword("pull-attrs"), Value::keyword("hash")};
  return keys;
}

int field_index(const Value& key) {
  if (!key.is_keyword()) return -1;
  const auto& keys = field_keys();
  for (int i = 0; i < kFieldCount; ++i)
    if (key.identical(keys[i])) return i;
  return -1;
}

// Strings name keys as keywords for lookup, contains and assoc.
Value keyish(const Value& key) { return key.is_string() ? Value::keyword(key.as_string()) : key; }

// Zero marks a hash that has not been computed yet; compute_hash fills it in.
Ref<HashCell> fresh_cell() { return make_ref<HashCell>(0); }

Value field_value(const DB& db, const Ref<HashCell>& cell, int i) {
  const DbFields& f = db.fields();
  switch (i) {
    case kSchema:
      return f.schema;
    case kEavt:
      return index_value(f.eavt);
    case kAevt:
      return index_value(f.aevt);
    case kAvet:
      return index_value(f.avet);
    case kMaxEid:
      return Value(f.max_eid.value());
    case kMaxTx:
      return Value(f.max_tx.value());
    case kRschema:
      return f.rschema;
    case kPullPatterns:
      return f.pull_patterns;
    case kPullAttrs:
      return f.pull_attrs;
    default:
      // :hash answers the cell itself, not the number in it, so whoever receives it shares the
      // cache.
      return Value(cell);
  }
}

std::shared_ptr<const AttrProperties> props_of(const Value& rschema) {
  return std::make_shared<const AttrProperties>(rschema);
}

// Writes one field from a Value; the indexes, ids and cell must be of their
// own kinds.
void set_field(DbFields& f, Ref<HashCell>& cell, int i, const Value& v) {
  switch (i) {
    case kSchema:
      f.schema = v;
      break;
    case kEavt:
      f.eavt = index_of<EavtIndex>(v);
      break;
    case kAevt:
      f.aevt = index_of<AevtIndex>(v);
      break;
    case kAvet:
      f.avet = index_of<AvetIndex>(v);
      break;
    case kMaxEid:
      f.max_eid = EntityId(v.as_int());
      break;
    case kMaxTx:
      f.max_tx = TxId(v.as_int());
      break;
    case kRschema:
      f.rschema = v;
      // props is derived from rschema, so the two change together; otherwise attribute tests would
      // go on answering from the old schema.
      f.props = props_of(v);
      break;
    case kPullPatterns:
      f.pull_patterns = v;
      break;
    case kPullAttrs:
      f.pull_attrs = v;
      break;
    default: {
      HashCell* c = v.object_if<HashCell>();
      if (c == nullptr) throw_type_error("a hash cell", v);
      // v still owns the cell as well, so this second owner needs a reference count of its own,
      // which retain adds.
      cell = Ref<HashCell>::adopt(c);
      c->retain();
      break;
    }
  }
}

Ref<DB> make_db(DbFields f, Ref<HashCell> cell, Value meta, Value ext) {
  // Fields built without :rschema arrive here with no props. Filling them in means a DB made by
  // this function has a table to query, if an empty one.
  if (!f.props) f.props = props_of(f.rschema);
  return make_ref<DB>(std::move(f), std::move(cell), std::move(meta), std::move(ext));
}

}  // namespace

// Returns 0 for a property that has no bit, which tells the AttrProperties constructor to skip
// that entry.
std::uint32_t property_bit(const Value& property) {
  static const std::array<std::pair<Value, std::uint32_t>, 12> table = {{
      {Value::keyword("db/unique"), kPropUnique},
      {Value::keyword("db.unique/identity"), kPropUniqueIdentity},
      {Value::keyword("db.unique/value"), kPropUniqueValue},
      {Value::keyword("db/index"), kPropIndex},
      {Value::keyword("db.cardinality/many"), kPropCardinalityMany},
      {Value::keyword("db.type/ref"), kPropRef},
      {Value::keyword("db/isComponent"), kPropIsComponent},
      {Value::keyword("db.type/tuple"), kPropTuple},
      {Value::keyword("db/tupleAttrs"), kPropTupleAttrs},
      {Value::keyword("db/tupleTypes"), kPropTupleTypes},
      {Value::keyword("db/tupleType"), kPropTupleType},
      {Value::keyword("db/attrTuples"), kPropAttrTuples},
  }};
  for (const auto& [k, bit] : table)
    if (property.identical(k)) return bit;
  return 0;
}

// Works in two passes: first it gathers the bits of each attribute across all properties, then it
// places the attributes. The total must be known first because the slot table is sized once and
// does not grow while it is filled.
AttrProperties::AttrProperties(const Value& rschema) {
  // A nil rschema, as in a DB built from a map without one, leaves the table empty.
  if (!rschema.is_map()) return;
  std::unordered_map<Value, std::uint32_t> all;
  for (const MapEntry& e : rschema.entries()) {
    const std::uint32_t bit = property_bit(e.key);
    if (bit == 0) continue;
    // A property may hold its attributes as the keys of a map or as the items of a set, vector or
    // list; both forms set the same bits.
    if (e.val.is_map()) {
      for (const MapEntry& source : e.val.entries()) all[source.key] |= bit;
    } else if (e.val.is_set() || e.val.is_vector() || e.val.is_list()) {
      for (const Value& attr : e.val.items()) all[attr] |= bit;
    }
  }
  std::size_t keywords = 0;
  for (const auto& [attr, bits] : all) keywords += attr.is_keyword() ? 1 : 0;
  if (keywords > 0) {
    // The size is a power of two so that a mask can replace the modulo, and at least twice the
    // keyword count so that free slots remain and probing ends. Five keywords need 10, so 8
    // doubles to 16 and the mask is 15; four keywords fit in 8.
    std::size_t size = 8;
    while (size < 2 * keywords) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
  }
  for (const auto& [attr, bits] : all) {
    const detail::Name* name = attr.keyword_name();
    // Attributes that are not keywords have no name to probe by, so they go to the ordinary map.
    if (name == nullptr) {
      other_.emplace(attr, bits);
      continue;
    }
    // Linear probing: hash 23 with mask 15 starts at slot 7, moves to 8 if that is taken, and
    // wraps from 15 to 0. Attributes are unique in the gathered map, so a taken slot belongs to a
    // different one.
    std::size_t i = name->hash & mask_;
    while (slots_[i].name != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{name, bits};
  }
}

void HashCell::print(std::string& out) const {
  out += "#atom[";
  out += std::to_string(value);
  out += ']';
}

// A nil ext becomes an empty map, so the other methods can use ext_ without a nil test.
DB::DB(DbFields fields, Ref<HashCell> hash, Value meta, Value ext)
    : f_(std::move(fields)), hash_(std::move(hash)), ext_(ext.is_nil() ? Value::map() : std::move(ext)) {
  meta_ = std::move(meta);
}

// The new fields may hold other datoms or another schema, so the cached hash is not carried over;
// the metadata and extension entries are.
Ref<DB> DB::with_fields(DbFields fields) const { return make_db(std::move(fields), fresh_cell(), meta_, ext_); }

// Opens the fields for change in place. The caller must hold the sole reference to this DB, which
// the assert checks in debug builds, because any other holder would see its value change.
DbFields& DB::fields_for_write() {
  assert(unique());
  // with_meta lets two DBs share one cell. Zeroing a shared cell would let either DB cache its own
  // hash for both, so a shared cell is left to the other owner and replaced here.
  if (hash_->unique())
    hash_->value = 0;
  else
    hash_ = fresh_cell();
  return f_;
}

std::optional<Value> DB::lookup(const Value& key) const {
  int i = field_index(keyish(key));
  if (i >= 0) return field_value(*this, hash_, i);
  if (const Value* v = ext_.find(key)) return *v;
  return std::nullopt;
}

bool DB::contains(const Value& key) const {
  Value k = keyish(key);
  return field_index(k) >= 0 || ext_.contains(k);
}

Value DB::assoc(const Value& key, const Value& val) const {
  Value k = keyish(key);
  DbFields f = f_;
  // The result starts with no cached hash; when the key is :hash, set_field swaps this cell for
  // the given one.
  Ref<HashCell> cell = fresh_cell();
  Value ext = ext_;
  int i = field_index(k);
  // Just the named field is written: giving a new :eavt leaves :aevt, :avet and the id bounds as
  // they were.
  if (i >= 0)
    set_field(f, cell, i, val);
  else
    ext = std::move(ext).assoc(std::move(k), val);
  return Value(make_db(std::move(f), std::move(cell), meta_, std::move(ext)));
}

Value DB::dissoc(const Value& key) const {
  // A DB cannot exist without one of its ten fields, so removing one yields a plain map of the
  // rest. Removing any other key still yields a DB.
  if (field_index(key) >= 0) return db_map(*this).dissoc(key);
  return Value(make_db(f_, fresh_cell(), meta_, ext_.dissoc(key)));
}

Value DB::conj(const Value& x) const {
  // A vector of two items is taken as one key and value, even when both items are pairs
  // themselves: [[:x 1] [:y 2]] stores [:y 2] under the key [:x 1]. Other collections are added
  // element by element.
  if (x.is_vector() && x.count() == 2) return assoc(x.nth(0), x.nth(1));
  Value acc = self();
  for (const Value& entry : util::elements(x)) acc = acc.conj(entry);
  return acc;
}

Value DB::seq() const {
  std::vector<Value> pairs;
  pairs.reserve(kFieldCount + ext_.count());
  for (int i = 0; i < kFieldCount; ++i) pairs.push_back(Value::vector({field_keys()[i], field_value(*this, hash_, i)}));
  for (const MapEntry& e : ext_.entries()) pairs.push_back(Value::vector({e.key, e.val}));
  return Value::list(std::move(pairs));
}

Value DB::kv_reduce(const KvFn& f, Value init) const {
  Value acc = std::move(init);
  for (int i = 0; i < kFieldCount; ++i) {
    acc = f(std::move(acc), field_keys()[i], field_value(*this, hash_, i));
    // A reduced result stops the walk early and must be unwrapped, and the extension entries are
    // then not visited.
    if (is_reduced(acc)) return unreduced(acc);
  }
  return ext_.kv_reduce(f, std::move(acc));
}

Value DB::with_meta(Value m) const {
  if (m.identical(meta_)) return self();
  // Metadata takes no part in the hash or in equality, so the copy can share the cell, and a hash
  // computed through either DB serves both.
  return Value(make_db(f_, hash_, std::move(m), ext_));
}

std::uint64_t DB::compute_hash() const {
  // A hash that really comes out as 0 looks uncomputed and is worked out again on each call, with
  // the same result.
  if (hash_->value != 0) return hash_->value;
  // Covers the schema and the datoms, the same parts that equals compares, so equal databases hash
  // alike.
  hash_->value = combine_hashes(f_.schema.hash(), hash_datoms(f_.eavt.all()));
  return hash_->value;
}

bool DB::equals(const Object& other) const {
  const DB* o = dynamic_cast<const DB*>(&other);
  if (o == nullptr || !(f_.schema == o->f_.schema)) return false;
  // Comparing the counts first avoids walking the datoms of databases that differ in size.
  if (f_.eavt.count() != o->f_.eavt.count()) return false;
  DatomSlice a = f_.eavt.all(), b = o->f_.eavt.all();
  auto x = a.begin(), y = b.begin();
  // Both indexes are in the same order, so equal databases match datom by datom. equiv_datom
  // ignores the transaction id, so the same facts added in different transactions compare equal.
  for (; x != a.end() && y != b.end(); ++x, ++y)
    if (!equiv_datom(*x, *y)) return false;
  return x == a.end() && y == b.end();
}

void DB::print(std::string& out) const {
  out += "#pellandra/DB {:schema ";
  edn::print_to(out, f_.schema);
  out += ", :datoms (";
  bool first = true;
  for (const Datom& d : f_.eavt.all()) {
    if (!first) out += ' ';
    first = false;
    out += '[';
    out += std::to_string(d.e.value());
    out += ' ';
    edn::print_to(out, d.a);
    out += ' ';
    edn::print_to(out, d.v);
    out += ' ';
    out += std::to_string(d.tx_id().value());
    out += ']';
  }
  out += ")}";
}

Value empty_db(const Value& schema, const Value& /*opts*/) {
  // Runs first, so a bad schema raises its error before anything is built.
  validate_schema(schema);
  DbFields f;
  f.schema = schema;
  Value merged = implicit_schema();
  // Given entries are laid over the implicit ones, so an attribute present in both takes the given
  // definition. The merged map feeds rschema, while :schema keeps just what the caller passed.
  for (const MapEntry& e : schema.entries()) merged = std::move(merged).assoc(e.key, e.val);
  f.rschema = rschema(merged);
  f.props = props_of(f.rschema);
  f.pull_patterns = lru::cache();
  f.pull_attrs = lru::cache();
  return Value(make_db(std::move(f), fresh_cell(), Value(), Value::map()));
}

// Rebuilds a DB from a map such as db_map makes. Keys that are not fields become extension
// entries, and a nil field keeps its default instead of failing the type checks in set_field.
Value map_to_db(const Value& m) {
  DbFields f;
  Ref<HashCell> cell = fresh_cell();
  MapBuilder ext;
  for (const MapEntry& e : m.entries()) {
    int i = field_index(e.key);
    if (i < 0) {
      ext.assoc(e.key, e.val);
    } else if (i == kHash) {
      if (e.val.truthy()) set_field(f, cell, i, e.val);
    } else if (!e.val.is_nil()) {
      set_field(f, cell, i, e.val);
    }
  }
  return Value(make_db(std::move(f), std::move(cell), m.meta(), std::move(ext).build()));
}

const DB& db_of(const Value& v, std::string_view protocol) {
  // DB is final: the exact type test is the whole answer, without the
  // search a dynamic_cast makes (every read of a database value comes here).
  if (v.is_object() && typeid(*v.as_object()) == typeid(DB)) return static_cast<const DB&>(*v.as_object());
  const DB* db = as_db(v);
  if (db == nullptr) throw_protocol_error(protocol, v);
  return *db;
}

Value db_map(const DB& db) {
  MapBuilder b;
  // The :hash entry is the live cell, so a DB rebuilt from this map shares it along with any hash
  // already cached.
  for (int i = 0; i < kFieldCount; ++i) b.assoc(field_keys()[i], field_value(db, db.hash_cell(), i));
  for (const MapEntry& e : db.extension().entries()) b.assoc(e.key, e.val);
  return std::move(b).build();
}

Value db_empty(const Value& v) {
  const DB& db = db_of(v);
  DbFields f = db.fields();
  // The copy keeps the schema, the derived properties and the pull caches; just the datoms and the
  // id bounds start over. With the bounds at their floors, the next ids are entity 1 and
  // transaction 536870913.
  f.eavt = f.eavt.empty_set();
  f.aevt = f.aevt.empty_set();
  f.avet = f.avet.empty_set();
  f.max_eid = kEidFloor;
  f.max_tx = kTxFloor;
  return Value(db.with_fields(std::move(f)));
}

Value db_transient(const Value& v) {
  const DB& db = db_of(v);
  // The result is a separate DB with its own hash cell, so changing its fields in place does not
  // disturb the cached hash of v.
  return Value(db.with_fields(db.fields()));
}

Value db_persistent(const Value& v) { return db_transient(v); }

void db_conj_transient(const Value&, const Value&) { throw Error("quorvex.DB/conj! is not supported", Value::map()); }

Value schema_impl(const Value& db) { return db_of(db).schema(); }

Value attrs_by_impl(const Value& db, const Value& property) { return db_of(db).rschema().get(property); }

bool is_seqable(const Value& x) {
  // Strings and sets are refused before the wider tests below get a chance to accept them; nil
  // counts as seqable.
  if (x.is_string() || x.is_set()) return false;
  return x.is_nil() || x.is_sequential() || x.is_map_like() || x.is_vector() || x.is_list();
}

}  // namespace zorva::store::db
