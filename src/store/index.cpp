/*
 * Turns index slices into what Value callers see: lists, hashes and printed text. Callers' bounds
 * become datom pointers, the set's concrete type picks the typed slice, and the resulting datoms
 * are boxed one by one into a list.
 */
#include "store/index.h"

namespace zorva::store::db {

IndexName index_name(const Value& index) {
  // Built once, on the first call; matching is by identity, so an equal but distinct object would
  // fall through to the throw.
  static const Value eavt = Value::keyword("eavt"), aevt = Value::keyword("aevt"), avet = Value::keyword("avet");
  if (index.identical(eavt)) return IndexName::eavt;
  if (index.identical(aevt)) return IndexName::aevt;
  if (index.identical(avet)) return IndexName::avet;
  throw ArgumentError("No matching clause: " + quote_edn(index));
}

Value datoms_list(const DatomSlice& s) {
  if (s.empty()) return Value();
  std::vector<Value> items;
  s.for_each_chunk([&](std::span<const Datom> run) {
    for (const Datom& d : run) items.push_back(make_datom_value(d));
  });
  return Value::list(std::move(items));
}

std::uint64_t hash_datoms(const DatomSlice& s) {
  // Addition commutes, so the same datoms give the same sum whichever index order they are walked
  // in; overflow just wraps.
  std::uint64_t sum = 0;
  std::size_t n = 0;
  s.for_each_chunk([&](std::span<const Datom> run) {
    for (const Datom& d : run) sum += hash_datom(d);
    n += run.size();
  });
  return hash_unordered_sum(sum, n);
}

void print_datom_set(std::string& out, const DatomSlice& s) {
  out += "#{";
  bool first = true;
  for (const Datom& d : s) {
    if (!first) out += ' ';
    first = false;
    DatomObject(d).print(out);
  }
  out += '}';
}

namespace {

// False means only that the type did not match; an empty range still returns true, with out nil.
template <class Set>
bool slice_if(const Value& set, const Datom* from, const Datom* to, Value& out) {
  const auto* o = set.object_if<IndexObject<Set>>();
  if (o == nullptr) return false;
  out = datoms_list(o->set().slice(from, to));
  return true;
}

const Datom* bound_of(const Value& v) {
  if (v.is_nil()) return nullptr;
  const Datom* d = as_datom(v);
  if (d == nullptr) throw_type_error("Datom", v);
  return d;
}

}  // namespace

Value slice(const Value& set, const Value& from, const Value& to) {
  const Datom* f = bound_of(from);
  const Datom* t = bound_of(to);
  Value out;
  // An aevt set fails the first test, fills out in the second and skips the third.
  if (slice_if<EavtIndex>(set, f, t, out) || slice_if<AevtIndex>(set, f, t, out) || slice_if<AvetIndex>(set, f, t, out))
    return out;
  throw_type_error("an index set", set);
}

}  // namespace zorva::store::db
