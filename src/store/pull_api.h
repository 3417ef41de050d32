// The pull engine: turns one entity of a database value into a nested map
// of its attributes as a parsed pull pattern describes (pull_parser.h):
// plain attributes become values, many-valued ones vectors, references
// nested maps, reverse attributes the entities that point at this one.
//
// A pull never recurses on the call stack: it is a loop over an explicit
// stack of frames, one per entity or many-valued attribute being walked, so
// nesting and recursion depth are bounded only by memory. Each entity costs
// one eavt slice (between the pattern's first and last named attribute, or
// the whole entity for a wildcard) merged in one pass against the pattern's
// sorted attributes, plus one avet slice per reverse attribute.
//
// Path-scoped state: the ids entered through auto-expanding references (the
// seen-set that cuts cycles) and the recursion depth left per attribute are
// one typed structure for the whole walk, changed when an auto-expanding
// reference opens its entity and restored when that entity's result is
// taken in, so every frame sees exactly the state of its own path.
//
// A many-valued attribute that ends the entity's datoms leaves the walk
// there: the walk resumes after the attribute's datoms even when none
// follow, so a wildcard never walks that attribute a second time.
//
// Errors of entid, of pattern parsing, of an :xform and of the visitor reach
// the caller; no partial result is returned. Loop thread only.
#pragma once

#include "core/record.h"
#include "core/value.h"

namespace zorva::store::pull_api {

// The pull context: the database value and the visitor (nil or a function
// of kind, e, a, v).
inline const RecordType kContext{"Context", {"db"_kw, "visitor"_kw}, 1913398894u};
Value make_context(Value db, Value visitor);

// {:context <Context> :pattern <PullPattern>}; the pattern comes from the
// database value's cache of parsed patterns. opts: nil, a map, or a sequence
// of alternating keys and values; only :visitor is read.
Value parse_opts(const Value& db, const Value& pattern, const Value& opts = Value());

// The pull result of the entity that id names (map, or nil when no key was
// stored or id names no entity).
Value pull(const Value& db, const Value& pattern, const Value& id, const Value& opts = Value());
// A vector of pull results, one per id, the pattern parsed once.
Value pull_many(const Value& db, const Value& pattern, const Value& ids, const Value& opts = Value());
// The pull of one id with options from parse_opts.
Value pull_impl(const Value& parsed_opts, const Value& id);

}  // namespace zorva::store::pull_api
