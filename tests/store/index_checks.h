// The store's index invariant as plain functions (no test framework), shared by the model test and
// the fuzz targets: eavt, aevt and avet hold the same datoms, each in its own order, avet only
// those of indexed attributes.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/edn.h"
#include "store/attr_predicates.h"
#include "store/datom.h"
#include "store/db.h"
#include "store/value_order.h"

namespace zorva::store::db::index_checks {

template <class Set>
std::vector<Datom> contents(const Set& s) {
  DatomSlice all = s.all();
  return std::vector<Datom>(all.begin(), all.end());
}

template <class Cmp>
std::vector<Datom> sorted(std::vector<Datom> ds, Cmp cmp) {
  std::sort(ds.begin(), ds.end(), [&](const Datom& x, const Datom& y) { return cmp(x, y) < 0; });
  return ds;
}

inline std::string show(const std::vector<Datom>& ds) {
  std::string out;
  for (const Datom& d : ds) out += to_edn(make_datom_value(d)) + "\n";
  return out;
}

// Equal datoms (transaction included) in the same order.
inline bool same_datoms(const std::vector<Datom>& got, const std::vector<Datom>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!equiv_datom(got[i], want[i]) || got[i].tx != want[i].tx) return false;
  return true;
}

// Empty when aevt and avet hold exactly the datoms `want` says (avet: those of indexed
// attributes), else which index differs and how.
inline std::string index_mismatch(const DB& db, const std::vector<Datom>& want) {
  std::string out;
  const auto check = [&out](const char* index, const std::vector<Datom>& got, const std::vector<Datom>& expected) {
    if (!same_datoms(got, expected))
      out += std::string(index) + " holds\n" + show(got) + "but should hold\n" + show(expected);
  };
  check("eavt", contents(db.eavt()), sorted(want, CmpEavtQuick{}));
  check("aevt", contents(db.aevt()), sorted(want, CmpAevtQuick{}));
  std::vector<Datom> indexed;
  for (const Datom& d : want)
    if (is_indexing(db, d.a)) indexed.push_back(d);
  check("avet", contents(db.avet()), sorted(indexed, CmpAvetQuick{}));
  return out;
}

// The other indexes measured against the entity index.
inline std::string index_mismatch(const DB& db) { return index_mismatch(db, contents(db.eavt())); }

}  // namespace zorva::store::db::index_checks
