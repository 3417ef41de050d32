#include "app/state/transaction_repeat.h"

#include <bit>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/datom.h"
#include "store/db.h"

namespace zorva::app::state::connection {

namespace {

// Kinds whose == never mixes with another kind.
bool is_plain_scalar(const Value& v) {
  switch (v.kind()) {
    case Kind::nil:
    case Kind::boolean:
    case Kind::string:
    case Kind::keyword:
    case Kind::symbol:
    case Kind::uuid:
    case Kind::instant:
    case Kind::bytes:
      return true;
    default:
      return false;
  }
}

bool is_collection(const Value& v) { return v.is_vector() || v.is_list() || v.is_set() || v.is_map(); }

bool is_lookup_ref(const Value& v) { return v.is_vector() && v.count() == 2 && v.nth(0).is_keyword(); }

struct DatomHash {
  std::size_t operator()(const store::db::Datom& d) const { return store::db::hash_datom(d); }
};
struct DatomEq {
  bool operator()(const store::db::Datom& x, const store::db::Datom& y) const { return store::db::equiv_datom(x, y); }
};

// The report retracts no unique fact and no fact it adds.
bool retractions_repeat(const store::db::DB& db, const Value& tx_data_out) {
  std::unordered_set<store::db::Datom, DatomHash, DatomEq> retracted;
  for (const Value& d : tx_data_out.items()) {
    const store::db::Datom* datom = store::db::as_datom(d);
    if (datom == nullptr) return false;
    if (datom->added()) continue;
    if (db.props().has(datom->a, store::db::kPropUnique)) return false;
    retracted.insert(*datom);
  }
  if (retracted.empty()) return true;
  for (const Value& d : tx_data_out.items()) {
    const store::db::Datom* datom = store::db::as_datom(d);
    if (datom->added() && retracted.contains(*datom)) return false;
  }
  return true;
}

}  // namespace

bool same_data(const Value& a, const Value& b) {
  if (a.identical(b)) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::float64:
      return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
    case Kind::vector:
    case Kind::list: {
      if (a.count() != b.count() || !same_data(a.meta(), b.meta())) return false;
      const auto x = a.items();
      const auto y = b.items();
      // Last first: a later version of the same data most often differs at its end (the root
      // of a snapshot's entities comes last).
      for (std::size_t i = x.size(); i-- > 0;)
        if (!same_data(x[i], y[i])) return false;
      return true;
    }
    case Kind::map: {
      if (a.count() != b.count() || !same_data(a.meta(), b.meta())) return false;
      // Maps built alike hold their keys in the same order: a key in the same place (keywords are
      // interned) needs no lookup.
      const auto x = a.entries();
      const auto y = b.entries();
      for (std::size_t i = 0; i < x.size(); ++i) {
        const MapEntry* other = x[i].key.identical(y[i].key) ? &y[i] : b.find_entry(x[i].key);
        if (other == nullptr || !same_data(x[i].key, other->key) || !same_data(x[i].val, other->val)) return false;
      }
      return true;
    }
    case Kind::set: {
      if (a.count() != b.count() || !same_data(a.meta(), b.meta())) return false;
      for (const Value& x : a.items())
        if (!is_plain_scalar(x) || !b.contains(x)) return false;
      return true;
    }
    case Kind::object:
      return false;
    default:
      return a == b;
  }
}

namespace {

// Reads the entity maps of transaction data: whether each names its entity as a repeat would
// name it again, and the temporary ids a repeat reports.
class EntityCheck {
 public:
  EntityCheck(const store::db::DB& db, bool resolve_existing) : db_(db), resolve_existing_(resolve_existing) {}

  // A map at the top of the data or nested under an attribute.
  bool entity(const Value& m, bool top) {
    bool identity = false;
    bool text_identity = false;
    const Value* id = nullptr;
    for (const MapEntry& e : m.entries()) {
      if (e.key.identical(db_id_)) {
        id = &e.val;
        continue;
      }
      const detail::Name* name = e.key.keyword_name();
      if (name == nullptr || (!name->name.empty() && name->name.front() == '_')) return false;
      if (is_collection(e.val) && !nested(e.val, 0)) return false;
      const std::uint32_t bits = db_.props().bits(e.key);
      if ((bits & store::db::kPropUniqueIdentity) && !(bits & store::db::kPropRef) && !e.val.is_nil() &&
          !is_collection(e.val)) {
        identity = true;
        if (e.val.is_string() && !(bits & store::db::kPropTuple)) text_identity = true;
      }
    }
    if (id == nullptr || id->is_nil()) return identity;
    if (id->is_string()) {
      if (!identity) return false;
      // Only the top level's are found stored and replaced before the store sees them.
      if (top && text_identity && resolve_existing_) replaced_.push_back(id->as_string());
      return true;
    }
    return (id->is_int() && id->as_int() > 0) || is_lookup_ref(*id);
  }

  // The entries of the report's temporary ids that a repeat reports too: every temporary id
  // the report names comes from a map read here.
  Value repeated_tempids(const Value& tempids) const {
    const std::unordered_set<std::string_view> replaced(replaced_.begin(), replaced_.end());
    MapBuilder out;
    for (const MapEntry& e : tempids.entries())
      if (e.key.is_string() && !replaced.contains(e.key.as_string())) out.assoc(e.key, e.val);
    return std::move(out).build();
  }

 private:
  // A value holding maps only as entities, directly or as elements of a collection.
  bool nested(const Value& v, int depth) {
    if (v.is_map()) return depth <= 1 && entity(v, false);
    if (!v.is_vector() && !v.is_list() && !v.is_set()) return true;
    for (const Value& x : v.items())
      if (is_collection(x) && !nested(x, depth + 1)) return false;
    return true;
  }

  const store::db::DB& db_;
  const bool resolve_existing_;
  const Value db_id_ = "db/id"_kw;
  // Temporary ids that the resolution of existing entities replaces (texts of the data's maps).
  std::vector<std::string_view> replaced_;
};

}  // namespace

std::optional<Value> repeat_tempids(const Value& tx_data, bool resolve_existing, const Value& report) {
  if (!tx_data.is_vector() && !tx_data.is_list()) return std::nullopt;
  const Value db_after = report.get("db-after"_kw);
  if (db_after.is_nil()) return std::nullopt;
  const store::db::DB& db = store::db::db_of(db_after);
  EntityCheck check(db, resolve_existing);
  for (const Value& m : tx_data.items())
    if (!m.is_map() || !check.entity(m, true)) return std::nullopt;
  if (!retractions_repeat(db, report.get("tx-data"_kw))) return std::nullopt;
  return check.repeated_tempids(report.get("tempids"_kw));
}

}  // namespace zorva::app::state::connection
