// Pull patterns: the parse of a pattern such as
//   [:scene/name {:scene/cues [:cue/text]} [:scene/tags :limit 5] :scene/_owner]
// into a tree of two record types, PullPattern (one level) and PullAttr (one
// attribute), validated against one database value's schema.
//
// Records: PullAttr and PullPattern are Record values (core/record.h) whose
// fields are listed below in declared order; the pull engine reads them by
// position. The flags (recursive?, reverse?, multival?, ref?, component?,
// wildcard?) hold true or nil, never false.
//
// Errors: every failure raises zorva::Error "Expected <what>, got: <form>"
// (or "Can't resolve symbol <form>") with {:error :parser/pull :fragment form}.
//
// Attribute order: attributes sort by `key_fn`, the keyword an attribute's
// name is or (for a string name) spells; this is the order of one entity's
// datoms in eavt, so the engine merges a pattern and an entity in one pass.
//
// Pure functions of their arguments; loop thread only (they read Values).
#pragma once

#include <cstddef>

#include "core/record.h"
#include "core/value.h"
#include "store/db.h"

namespace zorva::store::pull_parser {

inline const RecordType kPullAttr{
    "PullAttr",
    {"as-value"_kw, "default-value"_kw, "limit"_kw, "name"_kw, "pattern"_kw, "recursion-limit"_kw, "recursive?"_kw,
     "reverse?"_kw, "xform"_kw, "multival?"_kw, "ref?"_kw, "component?"_kw},
    3876060600u};
inline const RecordType kPullPattern{
    "PullPattern", {"attrs"_kw, "first-attr"_kw, "last-attr"_kw, "reverse-attrs"_kw, "wildcard?"_kw}, 3925376695u};

// Field positions of kPullAttr.
enum AttrField : std::size_t {
  kAsValue,
  kDefaultValue,
  kLimit,
  kName,
  kPattern,
  kRecursionLimit,
  kRecursive,
  kReverse,
  kXform,
  kMultival,
  kRef,
  kComponent,
};
// Field positions of kPullPattern.
enum PatternField : std::size_t { kAttrs, kFirstAttr, kLastAttr, kReverseAttrs, kWildcard };

// The record constructors from a map of field keywords (as every record's
// map constructor does: missing keys leave nil, other keys go to the extension map).
Value map_to_pull_attr(const Value& m);
Value map_to_pull_pattern(const Value& m);

// {:db/id}: name and as-value :db/id, identity xform, nothing else.
const Value& default_db_id_attr();
// A pattern of default_db_id_attr alone: references report {:db/id id}.
const Value& default_pattern_ref();
// default_pattern_ref with the wildcard: components are pulled whole.
const Value& default_pattern_component();

// The identity function every attribute starts with as its xform.
const Value& identity_fn();

Value parse_pattern(const Value& db, const Value& pattern);
// nil when spec is neither an attribute name nor a sequential form.
Value parse_attr_spec(const Value& db, const Value& spec);
// REQUIRES: attr is a keyword or a string.
Value parse_attr_name(const Value& db, const Value& attr);
Value parse_attr_expr(const Value& db, const Value& form);
Value parse_legacy_limit_expr(const Value& db, const Value& form);
Value parse_legacy_default_expr(const Value& db, const Value& form);
Value parse_map_spec(const Value& db, const Value& key, const Value& val);
// Raises unless limit is nil or a number above 0 and attr's forward
// attribute is many-valued. attr may be nil (it names no attribute then).
void check_limit(const Value& db, const Value& attr, const Value& limit);
// A function value as it is; else the built-in query function it names.
Value resolve_xform(const Value& f);
// Raises "Expected <expected>, got: <form>" unless ok.
void check(bool ok, std::string_view expected, const Value& form);

// The sort key of a PullAttr: its keyword name, or the keyword a string
// name spells (one leading ':' dropped; namespace before the first '/').
Value key_fn(const Value& pull_attr);
// The keyword an attribute name is, or spells.
Value attr_key(const Value& name);
// name is :db/id or the string ":db/id".
bool is_db_id(const Value& name);
// Wildcard element: the symbol *, the string "*" or the keyword :*.
bool is_wildcard(const Value& x);

}  // namespace zorva::store::pull_parser
