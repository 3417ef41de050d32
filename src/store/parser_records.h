// The record types of a parsed query: 29 immutable, map-like records built on
// the generic Record (core/record.h), with their positional constructors.
//
// Any thread may use these functions on values it owns (see core/value.h).
//
// Invariants:
// (1) The types are unrelated: a type test is `is_record(v, kVariable)`,
//     exact, never a subtype test.
// (2) Every constructor sets the declared fields in the order of the type's
//     field list, with no metadata and an empty extension map.
// (3) Only with_source (parser_terms.h) gives a parsed record metadata, and
//     only BindScalar, BindTuple, BindColl, BindIgnore, Pattern, Predicate,
//     FunctionExpr, Or and Not receive it. Metadata never takes part in
//     equality or hashing.
// (4) The hash constants are part of every record's hash; changing one
//     changes the hash of every record of that type.
//
// Other layers attach operations of their own to these types by dispatching
// on the RecordType (`&as_record(v)->type() == &kPull`).
#pragma once

#include "core/record.h"
#include "core/value.h"

namespace zorva::store::parser {

// Inline so that a record type is initialised before any static of a
// translation unit that includes this header.
inline const RecordType kAggregate{"Aggregate", {"fn"_kw, "args"_kw}, 0x6dec9e89u};
inline const RecordType kAnd{"And", {"clauses"_kw}, 0xe568868au};
inline const RecordType kBindColl{"BindColl", {"binding"_kw}, 0xc3fdbe95u};
inline const RecordType kBindIgnore{"BindIgnore", {}, 0xc94fed97u};
inline const RecordType kBindScalar{"BindScalar", {"variable"_kw}, 0x95fcdb18u};
inline const RecordType kBindTuple{"BindTuple", {"bindings"_kw}, 0x85297d9cu};
inline const RecordType kConstant{"Constant", {"value"_kw}, 0x084f0b9cu};
inline const RecordType kDefaultSrc{"DefaultSrc", {}, 0x100b591eu};
inline const RecordType kFindColl{"FindColl", {"element"_kw}, 0xb77a477au};
inline const RecordType kFindRel{"FindRel", {"elements"_kw}, 0x8d8c11a0u};
inline const RecordType kFindScalar{"FindScalar", {"element"_kw}, 0x36c9c4aau};
inline const RecordType kFindTuple{"FindTuple", {"elements"_kw}, 0x6befe77du};
inline const RecordType kFunctionExpr{"FunctionExpr", {"fn"_kw, "args"_kw, "binding"_kw}, 0x760b55c1u};
inline const RecordType kNot{"Not", {"source"_kw, "vars"_kw, "clauses"_kw}, 0xdddea745u};
inline const RecordType kOr{"Or", {"source"_kw, "rule-vars"_kw, "clauses"_kw}, 0xcccc5447u};
inline const RecordType kPattern{"Pattern", {"source"_kw, "pattern"_kw}, 0xfbfcb6c7u};
inline const RecordType kPlaceholder{"Placeholder", {}, 0xffa2c349u};
inline const RecordType kPlainSymbol{"PlainSymbol", {"symbol"_kw}, 0x30500b4au};
inline const RecordType kPredicate{"Predicate", {"fn"_kw, "args"_kw}, 0x71dd59c7u};
inline const RecordType kPull{"Pull", {"source"_kw, "variable"_kw, "pattern"_kw}, 0x564a954fu};
inline const RecordType kQuery{"Query", {"qfind"_kw, "qwith"_kw, "qreturn-map"_kw, "qin"_kw, "qwhere"_kw}, 0x6b9913cfu};
inline const RecordType kReturnMap{"ReturnMap", {"type"_kw, "symbols"_kw}, 0x8124db51u};
inline const RecordType kRule{"Rule", {"name"_kw, "branches"_kw}, 0x3559c650u};
inline const RecordType kRuleBranch{"RuleBranch", {"vars"_kw, "clauses"_kw}, 0x049c0a73u};
inline const RecordType kRuleExpr{"RuleExpr", {"source"_kw, "name"_kw, "args"_kw}, 0xb7f655f5u};
inline const RecordType kRuleVars{"RuleVars", {"required"_kw, "free"_kw}, 0x8207c776u};
inline const RecordType kRulesVar{"RulesVar", {}, 0x0d42acf6u};
inline const RecordType kSrcVar{"SrcVar", {"symbol"_kw}, 0xa7fca2fau};
inline const RecordType kVariable{"Variable", {"symbol"_kw}, 0x38b43bfdu};

// All 29, in alphabetical order.
inline constexpr std::size_t kRecordTypeCount = 29;
const RecordType* const* all_record_types();

// True when v is a record of one of the 29 types.
bool is_parsed_record(const Value& v);

// Positional constructors.
Value make_aggregate(Value fn, Value args);
Value make_and(Value clauses);
Value make_bind_coll(Value binding);
Value make_bind_ignore();
Value make_bind_scalar(Value variable);
Value make_bind_tuple(Value bindings);
Value make_constant(Value value);
Value make_default_src();
Value make_find_coll(Value element);
Value make_find_rel(Value elements);
Value make_find_scalar(Value element);
Value make_find_tuple(Value elements);
Value make_function_expr(Value fn, Value args, Value binding);
Value make_not(Value source, Value vars, Value clauses);
Value make_or(Value source, Value rule_vars, Value clauses);
Value make_pattern(Value source, Value pattern);
Value make_placeholder();
Value make_plain_symbol(Value symbol);
Value make_predicate(Value fn, Value args);
Value make_pull(Value source, Value variable, Value pattern);
Value make_return_map(Value type, Value symbols);
Value make_rule(Value name, Value branches);
Value make_rule_branch(Value vars, Value clauses);
Value make_rule_expr(Value source, Value name, Value args);
Value make_rule_vars(Value required, Value free);
Value make_rules_var();
Value make_src_var(Value symbol);
Value make_variable(Value symbol);

// A Query from a map: each field from the value under its keyword (nil when
// absent), every other entry into the extension map. REQUIRES: m is a map or nil.
Value map_to_query(const Value& m);

}  // namespace zorva::store::parser
