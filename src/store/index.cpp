#include "store/index.h"

namespace zorva::store::db {

IndexName index_name(const Value& index) {
  static const Value eavt = Value::keyword("eavt"), aevt = Value::keyword("aevt"), avet = Value::keyword("avet");
  if (index.identical(eavt)) return IndexName::Eavt;
  if (index.identical(aevt)) return IndexName::Aevt;
  if (index.identical(avet)) return IndexName::Avet;
  throw ArgumentError("No matching clause: " + to_edn(index));
}

Value index_keyword(IndexName i) {
  switch (i) {
    case IndexName::Eavt: return Value::keyword("eavt");
    case IndexName::Aevt: return Value::keyword("aevt");
    default: return Value::keyword("avet");
  }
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

}  // namespace zorva::store::db
