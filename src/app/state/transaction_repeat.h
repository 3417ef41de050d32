// Noticing a write that would change nothing: transaction data equal to the last data written,
// onto the database value that write left, changes no fact when the first write could only
// have named the same entities again and asserted what it asserted:
//   - every element is an entity map, and so is every map nested in one (directly or in a
//     collection); each names its entity by a positive id, a lookup ref, or an identity
//     attribute with a single value (then a temporary id in :db/id is allowed), and holds no
//     reverse attribute (the store refuses a temporary id that only a value names);
//   - its report retracts no unique fact and no fact it also adds.
// Then the second write finds every entity where the first left it and every fact stored.
//
// Pure functions; loop thread.
#pragma once

#include <optional>

#include "core/value.h"

namespace zorva::app::state::connection {

// Equality that also tells kinds apart (1 and 1.0, a list and a vector), compares doubles by
// their bits and takes metadata into account: data equal so is written alike. Conservative:
// sets holding numbers or collections, and maps with keys other than keywords, texts or
// symbols, are equal only when identical.
bool same_data(const Value& a, const Value& b);

// For tx_data whose write (with existing entities resolved or not) gave report, and which
// repeats as nothing (above): the temporary ids the repeat would report, each with the entity
// the report gives it (the repeat resolves them alike); nullopt when a repeat might change a
// fact.
std::optional<Value> repeat_tempids(const Value& tx_data, bool resolve_existing, const Value& report);

}  // namespace zorva::app::state::connection
