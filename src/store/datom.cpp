/*
 * Converts between the typed datom and its dynamic Value form. Reads by key go through field_of,
 * which maps a key to an index 0 to 4, and then field, which turns that index into a Value; nth
 * enters at the index directly. The constructors taking separate fields meet in make, where the
 * transaction id is range-checked before its sign is stored as the added flag. assoc unpacks the
 * fields, replaces one and builds a new datom the same way.
 */
#include "store/datom.h"

#include <limits>

#include "core/edn.h"
#include "core/error.h"

namespace zorva::store::db {
namespace {

const Value& kw_e() {
  static const Value k = Value::keyword("e");
  return k;
}
const Value& kw_a() {
  static const Value k = Value::keyword("a");
  return k;
}
const Value& kw_v() {
  static const Value k = Value::keyword("v");
  return k;
}
const Value& kw_tx() {
  static const Value k = Value::keyword("tx");
  return k;
}
const Value& kw_added() {
  static const Value k = Value::keyword("added");
  return k;
}

// Index 0..4 of the field a key names, or -1. Texts count only when
// `texts` is set (lookup answers them, contains-key and assoc do not).
int field_of(const Value& key, bool texts) {
  if (key.is_keyword()) {
    if (key.identical(kw_e())) return 0;
    if (key.identical(kw_a())) return 1;
    if (key.identical(kw_v())) return 2;
    if (key.identical(kw_tx())) return 3;
    if (key.identical(kw_added())) return 4;
    return -1;
  }
  if (texts && key.is_string()) {
    std::string_view s = key.as_string();
    if (s == "e") return 0;
    if (s == "a") return 1;
    if (s == "v") return 2;
    if (s == "tx") return 3;
    if (s == "added") return 4;
  }
  return -1;
}

Value field(const Datom& d, int i) {
  switch (i) {
    case 0:
      return Value(d.e.value());
    case 1:
      return d.a;
    case 2:
      return d.v;
    case 3:
      return Value(d.tx_id().value());
    // Any index other than 0 to 3 lands here, so callers must check the range first.
    default:
      return Value(d.added());
  }
}

// Negating the smallest int64 would overflow: its magnitude is 9223372036854775808, one more than
// the largest int64.
std::int64_t checked_tx(std::int64_t tx) {
  // |tx| must be representable: every accessor reports it.
  if (tx == std::numeric_limits<std::int64_t>::min())
    throw ArgumentError("Transaction id out of range: " + std::to_string(tx));
  return tx;
}

Value make(std::int64_t e, Value a, Value v, std::int64_t tx) {
  return make_datom_value(Datom{EntityId(e), std::move(a), std::move(v), TxStamp(checked_tx(tx))});
}

}  // namespace

// The order of combining matters. With hashes 2, 3 and 5 for e, a and v, the first step gives (31
// * 2) ^ 3 = 61 and the second (31 * 61) ^ 5 = 1894.
std::uint64_t hash_datom(const Datom& d) {
  std::uint64_t h = combine_hashes(Value(d.e.value()).hash(), d.a.hash());
  return combine_hashes(h, d.v.hash());
}

bool equiv_datom(const Datom& x, const Datom& y) { return x.e == y.e && x.a == y.a && x.v == y.v; }

// The cast gives null for another kind of object, so a datom does not equal a list holding the
// same fields.
bool DatomObject::equals(const Object& other) const {
  const auto* o = dynamic_cast<const DatomObject*>(&other);
  return o != nullptr && equiv_datom(d_, o->d_);
}

void DatomObject::print(std::string& out) const {
  out += "#pellandra/Datom [";
  out += std::to_string(d_.e.value());
  out += ' ';
  edn::print_to(out, d_.a);
  out += ' ';
  edn::print_to(out, d_.v);
  out += ' ';
  out += std::to_string(d_.tx_id().value());
  out += d_.added() ? " true]" : " false]";
}

std::optional<Value> DatomObject::lookup(const Value& key) const {
  int i = field_of(key, true);
  // nullopt reports an unknown key, which stays distinct from a known field whose value is nil.
  if (i < 0) return std::nullopt;
  return field(d_, i);
}

bool DatomObject::contains(const Value& key) const { return field_of(key, false) >= 0; }

Value DatomObject::nth(std::int64_t i) const {
  // Without this check an index such as 7 would reach the default case of field and answer the
  // added flag.
  if (i < 0 || i > 4) throw IndexError("Datom/-nth: Index out of bounds: " + std::to_string(i), Value::map());
  return field(d_, static_cast<int>(i));
}

std::optional<Value> DatomObject::nth_opt(std::int64_t i) const {
  if (i < 0 || i > 4) return std::nullopt;
  return field(d_, static_cast<int>(i));
}

Value DatomObject::seq() const {
  return Value::list({Value(d_.e.value()), d_.a, d_.v, Value(d_.tx_id().value()), Value(d_.added())});
}

Value DatomObject::assoc(const Value& key, const Value& val) const {
  // tx is taken as |tx| with the flag beside it, so replacing :added alone lets the constructor
  // work out the sign afresh.
  Value e(d_.e.value()), a = d_.a, v = d_.v, tx(d_.tx_id().value()), added(d_.added());
  switch (field_of(key, false)) {
    case 0:
      e = val;
      break;
    case 1:
      a = val;
      break;
    case 2:
      v = val;
      break;
    case 3:
      tx = val;
      break;
    case 4:
      added = val;
      break;
    default:
      throw Error("invalid key for #pellandra/Datom: " + quote_edn(key), Value::map());
  }
  return db::datom(e, std::move(a), std::move(v), tx, added);
}

Value make_datom_value(Datom d) { return Value(make_ref<DatomObject>(std::move(d))); }

// The pointer refers into the object itself and is valid just as long as some Value keeps that
// object alive.
const Datom* as_datom(const Value& v) {
  const auto* o = v.object_if<DatomObject>();
  return o ? &o->datom() : nullptr;
}

const Datom& datom_of(const Value& v, std::string_view protocol) {
  const Datom* d = as_datom(v);
  if (d == nullptr) throw_protocol_error(protocol, v);
  return *d;
}

// The sign of tx is kept as given: -536870913 makes a retraction whose reported id is 536870913.
Value datom_raw(const Value& e, Value a, Value v, const Value& tx) {
  return make(e.as_int(), std::move(a), std::move(v), tx.as_int());
}

Value datom(const Value& e, Value a, Value v) { return make(e.as_int(), std::move(a), std::move(v), kTxFloor.value()); }

Value datom(const Value& e, Value a, Value v, const Value& tx) { return datom_raw(e, std::move(a), std::move(v), tx); }

Value datom(const Value& e, Value a, Value v, const Value& tx, const Value& added) {
  // The check must come before the negation below. With tx 536870913, a truthy added stores
  // 536870913 and a false or nil one stores -536870913.
  std::int64_t t = checked_tx(tx.as_int());
  return make(e.as_int(), std::move(a), std::move(v), added.truthy() ? t : -t);
}

TxId datom_tx(const Value& d) { return datom_of(d, "IDatom").tx_id(); }

bool datom_added(const Value& d) { return datom_of(d, "IDatom").added(); }

}  // namespace zorva::store::db
