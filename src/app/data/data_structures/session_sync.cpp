#include "app/data/data_structures/session_sync.h"

#include <cmath>

namespace zorva::data_structures::session_sync {

namespace {
// NaN orders after every number, so it would pass for the newest version of all.
bool is_version(const Value& v) { return v.is_int() || (v.is_double() && !std::isnan(v.as_double())); }
}  // namespace

Value snapshot_order(const Value& stored_version, const Value& incoming_version) {
  if (!is_version(stored_version)) return "new"_kw;
  if (!is_version(incoming_version)) return "stale"_kw;
  const int c = compare(incoming_version, stored_version);
  if (c < 0) return "stale"_kw;
  if (c == 0) return "duplicate"_kw;
  return "new"_kw;
}

}  // namespace zorva::data_structures::session_sync
