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

Relation lookup_pattern(const Context& ctx, const Value& source, const Value& pattern);
Relation lookup_pattern_db(const Context& ctx, const Value& db, const Value& pattern);
Relation lookup_pattern_coll(const Value& coll, const Value& pattern);
bool matches_pattern(std::span<const Value> pattern, std::span<const Value> tuple);

// Lookup refs and idents in the entity, value (of references and tuples) and
// transaction positions replaced by entity ids. Unchanged for a source that
// is not a database value.
Value resolve_pattern_lookup_refs(const Value& source, const Value& pattern);
// The value a variable is bound to in a relation of exactly one tuple, or nil.
Value substitute_constant(const Context& ctx, const Value& x);
std::vector<Value> substitute_constants(const Context& ctx, const Value& pattern);
// What a data-pattern clause does against its source: the clause's
// references resolved, its relation looked up, and (for a database source)
// the lookup attributes of its variables filled in.
struct PatternLookup {
  Relation rel;
  std::optional<LookupAttrs> lookup;  // database sources only
};
PatternLookup lookup_resolved_pattern(const Context& ctx, const Value& source, const Value& clause);
// The resolvers the join uses for this pattern's variables.
LookupAttrs dynamic_lookup_attrs(const Value& db, const Value& pattern);

}  // namespace zorva::store::query
