// Pattern lookup: a data pattern such as [?e :scene/name ?n] turned into a
// relation whose columns are the pattern's variables. Against a database
// value the pattern is answered from the narrowest index its constants allow
// (after variables bound to a single value are substituted and lookup refs
// and idents resolved); against any other collection the elements are
// scanned.
//
// Errors of entity resolution (entid_strict, resolve_tuple_refs) reach the
// caller unchanged; a pattern of more than four positions against a database
// raises an IndexError.
//
// Loop thread only.
#pragma once

#include <optional>
#include <vector>

#include "core/value.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store::query {

// The engine answers a pattern in one pass, lookup_resolved_pattern() below,
// which serves the separate steps a reader may look for: the lookup against a
// database or a collection (lookup-pattern), the resolution of lookup refs and
// idents (resolve-pattern-lookup-refs), the substitution of single-valued
// variables (substitute-constants, done inside the database lookup through
// substitute_constant) and the lookup attributes of the variables
// (dynamic-lookup-attrs).
Relation lookup_pattern_coll(const Value& coll, const Value& pattern);
bool matches_pattern(std::span<const Value> pattern, std::span<const Value> tuple);

// The value a variable is bound to in a relation of exactly one tuple, or nil.
Value substitute_constant(const Context& ctx, const Value& x);
// What a data-pattern clause does against its source: the clause's
// references resolved, its relation looked up, and (for a database source)
// the lookup attributes of its variables filled in.
struct PatternLookup {
  Relation rel;
  std::optional<LookupAttrs> lookup;  // database sources only
};
PatternLookup lookup_resolved_pattern(const Context& ctx, const Value& source, const Value& clause);

}  // namespace zorva::store::query
