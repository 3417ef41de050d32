// The record values of the query engine and the pull engine: the query
// context and the relation, the pull context's five frame types. (PullAttr
// and PullPattern live with the pull parser, the pull Context with the pull
// engine.) All are generic Records (core/record.h): immutable maps keyed by
// their field keywords, with an extension map, metadata, value equality
// within one type, and a hash that is the hash of a map of the same entries
// xor the type's constant.
//
// The engines work on typed C++ structures (query_context.h, relation.h and
// the pull engine's own frames); these records are how those structures
// appear as values, to code that inspects or prints them. to_value converts
// the query context and relations.
//
// Typed fields accept only a record of their type (TypeError otherwise,
// nil included): AttrsFrame's pattern (a PullPattern) and attr (a PullAttr),
// the attr of MultivalAttrFrame and of MultivalRefAttrFrame (a PullAttr).
//
// Loop thread only.
#pragma once

#include "core/record.h"
#include "core/value.h"
#include "store/pull_parser.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store {

namespace query {

inline const RecordType kContext{"Context", {"rels"_kw, "sources"_kw, "rules"_kw}, 902277869u};
inline const RecordType kRelation{"Relation", {"attrs"_kw, "tuples"_kw}, 3434365219u};

// ->Context and ->Relation.
Value make_context(Value rels, Value sources, Value rules);
Value make_relation(Value attrs, Value tuples);

// A Relation record: attrs as a map from variable to column, tuples as a
// vector of tuple vectors.
Value to_value(const Relation& rel);
// A Context record: rels as a vector of Relation records.
Value to_value(const Context& ctx);

}  // namespace query

namespace pull_api {

using pull_parser::kPullAttr;
using pull_parser::kPullPattern;

inline const RecordType kAttrsFrame{"AttrsFrame",
                                    std::vector<RecordType::Field>{{"seen"_kw},
                                                                   {"recursion-limits"_kw},
                                                                   {"acc"_kw},
                                                                   {"pattern"_kw, &kPullPattern},
                                                                   {"attr"_kw, &kPullAttr},
                                                                   {"attrs"_kw},
                                                                   {"datoms"_kw},
                                                                   {"id"_kw}},
                                    316634071u};
inline const RecordType kMultivalAttrFrame{
    "MultivalAttrFrame", std::vector<RecordType::Field>{{"acc"_kw}, {"attr"_kw, &kPullAttr}, {"datoms"_kw}},
    1178447397u};
inline const RecordType kMultivalRefAttrFrame{
    "MultivalRefAttrFrame",
    std::vector<RecordType::Field>{
        {"seen"_kw}, {"recursion-limits"_kw}, {"acc"_kw}, {"pattern"_kw}, {"attr"_kw, &kPullAttr}, {"datoms"_kw}},
    1725397723u};
// The pull engine never stacks a ResultFrame: it hands a finished value straight to the frame
// below it, so nothing constructs one.
inline const RecordType kResultFrame{"ResultFrame", {"value"_kw, "datoms"_kw}, 2452172981u};
inline const RecordType kReverseAttrsFrame{
    "ReverseAttrsFrame",
    {"seen"_kw, "recursion-limits"_kw, "acc"_kw, "pattern"_kw, "attr"_kw, "attrs"_kw, "id"_kw},
    2971100853u};

// The positional constructors, fields in declared order.
Value make_attrs_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr, Value attrs,
                       Value datoms, Value id);
Value make_multival_attr_frame(Value acc, Value attr, Value datoms);
Value make_multival_ref_attr_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr,
                                   Value datoms);
Value make_reverse_attrs_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr, Value attrs,
                               Value id);

}  // namespace pull_api
}  // namespace zorva::store
