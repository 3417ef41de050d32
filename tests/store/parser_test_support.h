// Table-driven parser tests: EDN rows of [input expected], where expected is
// written with reader tags for the parser's records.
//
//   #Pattern [#DefaultSrc [] [#v ?e #c :a]]   a record by its positional fields
//   #v ?x  #c 5  #sym f  #sv $x               Variable, Constant, PlainSymbol, SrcVar
//   #src [<record> <form>]                    the record must carry {:source <form>}
//   #bare <record>                            the record must carry no metadata
//   #unordered [a b]                          a vector of these, in any order
//   #err ["message" {:error ... :form ...}]   the call must raise exactly this
//
// Containers compare by kind (a vector is not a list); error data compares as
// values. Every successful result is also checked for the metadata rule: the
// nine source-bearing record types carry exactly {:source form}, the others
// none.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "core/value.h"
#include "store/parser.h"

namespace zorva::store::parser::testing {

inline const RecordType kExpectError{"ExpectError", {"message"_kw, "data"_kw}, 0x1u};
inline const RecordType kUnordered{"Unordered", {"items"_kw}, 0x2u};

inline const Value& bare_meta() {
  static const Value m = Value::map({{"test/bare"_kw, true}});
  return m;
}

inline edn::ReadOptions record_tags() {
  edn::ReadOptions o;
  for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
    const RecordType* type = all_record_types()[i];
    o.tags[type->name()] = [type](const Value& fields) {
      if (!fields.is_vector()) throw Error("record tag needs a vector of fields");
      auto items = fields.items();
      return make_record(*type, std::vector<Value>(items.begin(), items.end()));
    };
  }
  o.tags["v"] = [](const Value& s) { return make_variable(s); };
  o.tags["c"] = [](const Value& x) { return make_constant(x); };
  o.tags["sym"] = [](const Value& s) { return make_plain_symbol(s); };
  o.tags["sv"] = [](const Value& s) { return make_src_var(s); };
  o.tags["src"] = [](const Value& pair) { return pair.nth(0).with_meta(Value::map({{"source"_kw, pair.nth(1)}})); };
  o.tags["bare"] = [](const Value& r) { return r.with_meta(bare_meta()); };
  o.tags["unordered"] = [](const Value& xs) { return make_record(kUnordered, {xs}); };
  o.tags["err"] = [](const Value& pair) { return make_record(kExpectError, {pair.nth(0), pair.nth(1)}); };
  return o;
}

// Reads test EDN with the record tags.
inline Value read(std::string_view text) { return edn::read(text, record_tags()); }

inline bool carries_source(const RecordType* t) {
  return t == &kBindScalar || t == &kBindTuple || t == &kBindColl || t == &kBindIgnore || t == &kPattern ||
         t == &kPredicate || t == &kFunctionExpr || t == &kOr || t == &kNot;
}

// Empty when actual has the metadata the parser must give; else what is wrong.
inline std::string metadata_fault(const Value& actual) {
  if (const Record* r = as_record(actual); r && is_parsed_record(actual)) {
    const Value& m = r->meta();
    if (carries_source(&r->type())) {
      if (!m.is_map() || m.count() != 1 || !m.contains("source"_kw))
        return r->type().name() + " without its :source: " + to_edn(actual);
    } else if (!m.is_nil()) {
      return r->type().name() + " carries metadata " + to_edn(m);
    }
    for (const Value& f : r->fields())
      if (std::string e = metadata_fault(f); !e.empty()) return e;
    return {};
  }
  if (actual.is_vector() || actual.is_list() || actual.is_set()) {
    for (const Value& x : actual.items())
      if (std::string e = metadata_fault(x); !e.empty()) return e;
  } else if (actual.is_map()) {
    for (const MapEntry& e : actual.entries())
      if (std::string s = metadata_fault(e.val); !s.empty()) return s;
  }
  return {};
}

// Empty when actual matches expected (see the top of this file).
inline std::string mismatch(const Value& expected, const Value& actual) {
  const std::string here = "expected " + to_edn(expected) + ", got " + to_edn(actual);
  if (const Record* u = as_record(expected, kUnordered)) {
    auto want = u->field(0).items();
    if (!actual.is_vector() || actual.count() != want.size()) return here;
    std::vector<bool> used(want.size(), false);
    for (const Value& w : want) {
      bool found = false;
      auto got = actual.items();
      for (std::size_t i = 0; i < got.size() && !found; ++i)
        if (!used[i] && mismatch(w, got[i]).empty()) found = used[i] = true;
      if (!found) return "no match for " + to_edn(w) + " in " + to_edn(actual);
    }
    return {};
  }
  if (const Record* e = as_record(expected)) {
    const Record* a = as_record(actual);
    if (!a || &a->type() != &e->type()) return here;
    const Value& m = e->meta();
    if (m == bare_meta()) {
      if (!a->meta().is_nil()) return "metadata " + to_edn(a->meta()) + " on " + to_edn(actual);
    } else if (m.contains("source"_kw)) {
      if (!(a->meta().get("source"_kw) == m.get("source"_kw)))
        return "source " + to_edn(a->meta().get("source"_kw)) + " instead of " + to_edn(m.get("source"_kw)) + " on " +
               to_edn(actual);
    }
    for (std::size_t i = 0; i < e->fields().size(); ++i)
      if (std::string s = mismatch(e->field(i), a->field(i)); !s.empty()) return s;
    return e->extension() == a->extension() ? std::string() : here;
  }
  if (expected.is_vector() || expected.is_list()) {
    if (actual.kind() != expected.kind() || actual.count() != expected.count()) return here;
    auto ws = expected.items();
    auto gs = actual.items();
    for (std::size_t i = 0; i < ws.size(); ++i)
      if (std::string s = mismatch(ws[i], gs[i]); !s.empty()) return s;
    return {};
  }
  if (expected.is_map()) {
    if (!actual.is_map() || actual.count() != expected.count()) return here;
    for (const MapEntry& e : expected.entries()) {
      const Value* got = actual.find(e.key);
      if (!got) return here;
      if (std::string s = mismatch(e.val, *got); !s.empty()) return s;
    }
    return {};
  }
  return expected == actual && expected.kind() == actual.kind() ? std::string() : here;
}

using Op = std::function<Value(const Value&)>;

// Runs op on every row's input and checks its result or error.
inline void run_table(std::string_view table, const Op& op) {
  Value rows = read(table);
  ASSERT_TRUE(rows.is_vector()) << "a table is a vector of rows";
  int n = 0;
  for (const Value& row : rows.items()) {
    ++n;
    ASSERT_TRUE(row.is_vector() && row.count() == 2) << "row " << n << ": " << to_edn(row);
    const Value input = row.nth(0);
    const Value expected = row.nth(1);
    SCOPED_TRACE("row " + std::to_string(n) + ": " + to_edn(input));
    if (const Record* err = as_record(expected, kExpectError)) {
      try {
        Value got = op(input);
        ADD_FAILURE() << "no error; got " << to_edn(got);
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), err->field(0).as_string());
        EXPECT_TRUE(e.data() == err->field(1))
            << "data " << to_edn(e.data()) << "\n expected " << to_edn(err->field(1));
      }
      continue;
    }
    try {
      Value got = op(input);
      EXPECT_EQ(mismatch(expected, got), "");
      EXPECT_EQ(metadata_fault(got), "");
    } catch (const Error& e) {
      ADD_FAILURE() << "raised \"" << e.message() << "\" " << to_edn(e.data());
    }
  }
}

// Each form (EDN text) must make op raise `message` with the data
// {:error error, key <the form>}.
inline void expect_each_refused(std::initializer_list<const char*> forms, const Op& op, std::string_view message,
                                const Value& error, const Value& key) {
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    const Value form = read(text);
    try {
      Value got = op(form);
      ADD_FAILURE() << "no error; got " << to_edn(got);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), message);
      EXPECT_TRUE(e.data() == Value::map({{"error"_kw, error}, {key, form}})) << to_edn(e.data());
    }
  }
}

}  // namespace zorva::store::parser::testing
