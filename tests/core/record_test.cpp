/*
 * Checks records: maps with a fixed list of declared fields, a type of their own and room for
 * extra keys. The tests build records through make_record, which takes field values by position,
 * or map_to_record, which takes them by key. They then follow a record through assoc, dissoc,
 * conj, seq, kv_reduce, the keyed view and printing. Two rules recur: a declared field is present
 * even when it holds nil, and the record type survives until a declared field is removed.
 */
#include "core/record.h"

#include <gtest/gtest.h>

#include "core/edn.h"
#include "core/error.h"

namespace zorva {
namespace record_test {

const RecordType kVariable("Variable", {"symbol"_kw}, 0x5a17c3e1u);
const RecordType kSrcVar("SrcVar", {"symbol"_kw}, 0x1b2e4d77u);
const RecordType kPlaceholder("Placeholder", {}, 0x0c9d3a55u);
const RecordType kBindIgnore("BindIgnore", {}, 0x77e0f1a3u);
const RecordType kQuery("Query", {"qfind"_kw, "qwith"_kw, "qreturn-map"_kw, "qin"_kw, "qwhere"_kw}, 0x3e5f1c09u);
const RecordType kPullAttr("PullAttr", {"name"_kw}, 0x2200aa11u);
// The attr field names kPullAttr as its type, so it takes only records of that type; acc has a
// null type and may hold nil.
const RecordType kFrame("AttrsFrame", {RecordType::Field{"attr"_kw, &kPullAttr}, {"acc"_kw, nullptr}}, 0x12db8cd7u);

Value var(const char* s) { return make_record(kVariable, {Value::symbol(s)}); }

std::vector<Value> keys_of(const Value& r) {
  std::vector<Value> out;
  for (const Value& e : r.seq().items()) out.push_back(e.nth(0));
  return out;
}

TEST(Record, DeclaredFieldsAndExtensionKeys) {
  Value v = make_record(kVariable, {Value()});
  EXPECT_TRUE(v.get("symbol"_kw, 7).is_nil());  // a declared field holding nil wins over the default
  EXPECT_TRUE(v.contains("symbol"_kw));
  EXPECT_EQ(v.count(), 1u);
  // Assoc on a declared field replaces its value in place, so the count stays 1 instead of
  // growing.
  EXPECT_EQ(v.assoc("symbol"_kw, Value()).count(), 1u);

  // A namespaced keyword of the same name, the text and the symbol are extension keys.
  for (const Value& k : {"x/symbol"_kw, Value("symbol"), "symbol"_sym}) {
    Value w = v.assoc(k, 1);
    EXPECT_EQ(w.count(), 2u);
    EXPECT_TRUE(w.get("symbol"_kw).is_nil());
    EXPECT_EQ(w.get(k), Value(1));
    EXPECT_TRUE(is_record(w, kVariable));
  }
  EXPECT_EQ(v.get("missing"_kw, 7), Value(7));
}

TEST(Record, SeqListsFieldsInOrderThenExtension) {
  // The map names one declared field and one foreign key, foreign key first. The record still
  // lists its five fields in declaration order, the unnamed ones too, and zz last.
  Value q = map_to_record(kQuery, Value::map({{"zz"_kw, 1}, {"qwhere"_kw, Value::vector()}}));
  EXPECT_EQ(keys_of(q), (std::vector<Value>{"qfind"_kw, "qwith"_kw, "qreturn-map"_kw, "qin"_kw, "qwhere"_kw, "zz"_kw}));
  EXPECT_TRUE(make_record(kPlaceholder, {}).seq().is_nil());
  EXPECT_EQ(make_record(kPlaceholder, {}).count(), 0u);
}

TEST(Record, DissocOfAFieldGivesAPlainMapWithTheMetadata) {
  Value meta = Value::map({{"source"_kw, Value::vector({1})}});
  Value v = var("?e").assoc("k"_kw, 1).with_meta(meta);
  Value m = v.dissoc("symbol"_kw);
  EXPECT_TRUE(m.is_map());
  EXPECT_EQ(m, Value::map({{"k"_kw, 1}}));
  EXPECT_EQ(m.meta(), meta);
  // Removing a key that is absent, or one outside the declared fields, needs no change of type.
  Value same = v.dissoc("absent"_kw);
  EXPECT_TRUE(is_record(same, kVariable));
  EXPECT_EQ(same, v);
  EXPECT_TRUE(is_record(make_record(kPlaceholder, {}).dissoc("x"_kw), kPlaceholder));
}

TEST(Record, EqualityNeedsTheExactTypeAndIgnoresMetadata) {
  Value a = var("?e");
  Value b = var("?e").with_meta(Value::map({{"source"_kw, 1}}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // Both types declare the same single field and hold the same value here, so only the type can
  // tell them apart, in equality and in the hash.
  EXPECT_NE(a, make_record(kSrcVar, {Value::symbol("?e")}));
  EXPECT_NE(a.hash(), make_record(kSrcVar, {Value::symbol("?e")}).hash());
  EXPECT_NE(a, Value::map({{"symbol"_kw, Value::symbol("?e")}}));
  EXPECT_NE(Value::map({{"symbol"_kw, Value::symbol("?e")}}), a);
  EXPECT_EQ(make_record(kPlaceholder, {}), make_record(kPlaceholder, {}));
  EXPECT_NE(make_record(kPlaceholder, {}), make_record(kBindIgnore, {}));
  EXPECT_NE(var("?e"), var("?f"));
  EXPECT_NE(var("?e").assoc("x"_kw, 1), var("?e"));
  // with_meta carries the computed hash.
  const std::uint64_t h = a.hash();
  EXPECT_EQ(a.with_meta(Value::map()).hash(), h);
}

TEST(Record, ConjShapes) {
  Value v = var("?e");
  EXPECT_EQ(v.conj(Value::vector({"symbol"_kw, "?f"_sym})), v.assoc("symbol"_kw, "?f"_sym));
  EXPECT_EQ(v.conj(Value::map({{"a"_kw, 1}, {"b"_kw, 2}})).count(), 3u);
  EXPECT_EQ(v.conj(Value()), v);
  Value p = Value::vector({"a"_kw, 1}), q = Value::vector({"b"_kw, 2});
  // A vector of exactly two elements is one key and its value, even if both are pairs themselves:
  // p becomes the key and q its value. With three elements each must be a pair, so the count below
  // is 1 + 3 = 4.
  Value pair_of_pairs = v.conj(Value::vector({p, q}));
  EXPECT_EQ(pair_of_pairs.get(p), q);
  EXPECT_EQ(v.conj(Value::vector({p, q, Value::vector({"c"_kw, 3})})).count(), 4u);
  EXPECT_THROW(v.conj("k"_kw), TypeError);
  EXPECT_THROW(v.conj(Value::vector({p, 5, q})), TypeError);
}

TEST(Record, KvReduceStopsEarly) {
  Value q = map_to_record(kQuery, Value::map());
  int calls = 0;
  Value r = q.kv_reduce(
      [&](Value acc, const Value& k, const Value&) {
        ++calls;
        // The first call passes on the nil accumulator; the second wraps the key qwith, which ends
        // the walk over five fields and comes back unwrapped.
        return calls == 2 ? reduced(k) : acc;
      },
      Value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r, "qwith"_kw);
}

TEST(Record, TypedFieldsRefuseOtherValues) {
  Value attr = make_record(kPullAttr, {"a"_kw});
  Value f = make_record(kFrame, {attr, Value()});
  EXPECT_THROW(f.assoc("attr"_kw, Value()), TypeError);
  EXPECT_THROW(f.assoc("attr"_kw, make_record(kVariable, {Value()})), TypeError);
  EXPECT_THROW(make_record(kFrame, {Value(), Value()}), TypeError);
  EXPECT_NO_THROW(f.assoc("attr"_kw, make_record(kPullAttr, {"b"_kw})));
  // One value for two fields is a wrong count, reported as ArgumentError and not as the TypeError
  // of a bad field value.
  EXPECT_THROW(make_record(kFrame, {attr}), ArgumentError);
}

TEST(Record, KeyedViewReadsAndRefusesWrites) {
  Value v = var("?e").assoc("k"_kw, 2);
  KeyedView view(v);
  EXPECT_EQ(view["symbol"_kw], "?e"_sym);
  EXPECT_TRUE(view["nope"_kw].is_nil());
  EXPECT_EQ(view.keys(), (std::vector<Value>{"symbol"_kw, "k"_kw}));
  EXPECT_EQ(view.values(), (std::vector<Value>{"?e"_sym, 2}));
  try {
    view.set("k"_kw, 3);
    FAIL();
  } catch (const UnsupportedError& e) {
    EXPECT_STREQ(e.what(), "[]= not supported on defrecord");
  }
  try {
    view.remove("k"_kw);
    FAIL();
  } catch (const UnsupportedError& e) {
    EXPECT_STREQ(e.what(), "remove not supported on defrecord");
  }
  EXPECT_EQ(v.get("k"_kw), Value(2));
}

TEST(Record, PrintsWithItsTag) {
  EXPECT_EQ(edn::print(var("?e").assoc("x"_kw, 1)), "#Variable{:symbol ?e, :x 1}");
  EXPECT_EQ(type_name(var("?e")), "Variable");
}

}  // namespace record_test
}  // namespace zorva
