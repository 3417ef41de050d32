// The Datalog query parser: turns a query form (a map of sections, or a
// vector or list of section keywords and their elements) into a validated
// Query record, and rule sets into Rule records.
//
// Pure functions on the caller's thread; results are immutable values the
// caller owns. A malformed form raises zorva::Error whose data map holds
// :error, a keyword in the namespace parser naming the failing construct,
// and the offending form under :form (:fragment for the find specification,
// :rule for a rule's arity).
//
// Usage:
//   Value q = parse_query(edn::read("[:find ?e :where [?e :name ?n]]"));
//   find_vars(q.get("qfind"_kw));   // [?e]
#pragma once

#include "core/value.h"
#include "store/parser_bindings.h"
#include "store/parser_clauses.h"
#include "store/parser_find.h"
#include "store/parser_records.h"
#include "store/parser_rules.h"
#include "store/parser_terms.h"
#include "store/parser_traversal.h"

namespace zorva::store::parser {

// Parses every section in a fixed order (:where, :in, return map, :with,
// :find), then validates the whole; the first failure raises. Raises "Query
// should be a vector or a map" (:parser/query) for any other form.
Value parse_query(const Value& query);
// The map form of a sequential query: each keyword opens a section whose
// elements collect, in order, in a vector under it (elements before the
// first keyword under nil); nil or false ends the walk.
Value query_to_map(const Value& query);

// The clause records of the :where value; raises "Cannot parse :where
// clause, expected [clause+]" (:parser/where) when it is not sequential.
Value parse_where(const Value& form);
// The binding records of the :in value; raises "Cannot parse :in clause,
// expected (...)" (:parser/in) when it is not sequential.
Value parse_in(const Value& form);
// A source variable, % or a plain symbol as a BindScalar with :source, else
// any binding (parse_binding).
Value parse_in_binding(const Value& form);
// [$] when some clause reads the default or a named source, else [].
Value default_in(const Value& clauses);
// The source a node reads: a Pattern's source, or another node's :source
// entry unless it is the DefaultSrc; nil otherwise.
Value explicit_input(const Value& node);
// The Variable records of the :with value; raises "Cannot parse :with
// clause, expected [ variable+ ]" (:parser/with).
Value parse_with(const Value& form);

// The ReturnMap of a :keys, :syms or :strs section; nil when the section is
// missing, empty, holds anything but symbols, or the type is another one.
Value parse_return_map(const Value& type, const Value& form);
// Checks across sections, in order: unknown variables, variables shared by
// :find and :with, return map against the find kind and its size, one
// return-map section, distinct inputs, distinct :with, unknown sources,
// the rules input. Raises :parser/query with the query form on the first
// failure.
void validate_query(const Value& query, const Value& form, const Value& query_map);

}  // namespace zorva::store::parser
