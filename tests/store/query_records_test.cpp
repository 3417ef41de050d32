#include "store/query_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/pull_api.h"
#include "store_test_util.h"

namespace zorva::store {
namespace query_records_test {

using store_test::read;

struct TypeCase {
  const RecordType* type;
  const char* fields;  // EDN vector of the field keys in declared order
  std::uint32_t hash_constant;
};

// A record of the type with every field nil, or a record of the field's
// type where the field is typed.
Value filled(const RecordType& type) {
  std::vector<Value> fields;
  for (std::size_t i = 0; i < type.field_count(); ++i) {
    const RecordType* t = type.required_type(i);
    fields.push_back(t ? make_record(*t, std::vector<Value>(t->field_count())) : Value(static_cast<std::int64_t>(i)));
  }
  return make_record(type, std::move(fields));
}

TEST(QueryRecordsTest, TheTenTypes) {
  const TypeCase cases[] = {
      {&query::kContext, "[:rels :sources :rules]", 902277869u},
      {&query::kRelation, "[:attrs :tuples]", 3434365219u},
      {&pull_parser::kPullAttr,
       "[:as-value :default-value :limit :name :pattern :recursion-limit :recursive? :reverse? :xform :multival? :ref?"
       " :component?]",
       3876060600u},
      {&pull_parser::kPullPattern, "[:attrs :first-attr :last-attr :reverse-attrs :wildcard?]", 3925376695u},
      {&pull_api::kContext, "[:db :visitor]", 1913398894u},
      {&pull_api::kAttrsFrame, "[:seen :recursion-limits :acc :pattern :attr :attrs :datoms :id]", 316634071u},
      {&pull_api::kMultivalAttrFrame, "[:acc :attr :datoms]", 1178447397u},
      {&pull_api::kMultivalRefAttrFrame, "[:seen :recursion-limits :acc :pattern :attr :datoms]", 1725397723u},
      {&pull_api::kResultFrame, "[:value :datoms]", 2452172981u},
      {&pull_api::kReverseAttrsFrame, "[:seen :recursion-limits :acc :pattern :attr :attrs :id]", 2971100853u},
  };
  std::vector<Value> all;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type->name());
    const Value r = filled(*c.type);
    VectorBuilder keys;
    for (const Value& e : r.seq().items()) keys.conj(e.nth(0));
    EXPECT_EQ(std::move(keys).build(), read(c.fields));
    EXPECT_EQ(r.count(), read(c.fields).count());
    EXPECT_EQ(c.type->hash_constant(), c.hash_constant);
    // The hash of a map of the same entries, xor the type's constant.
    MapBuilder same;
    for (const Value& e : r.seq().items()) same.assoc(e.nth(0), e.nth(1));
    const Value m = std::move(same).build();
    EXPECT_EQ(r.hash(), m.hash() ^ c.hash_constant);
    EXPECT_FALSE(r == m);
    all.push_back(r);
  }
  // Types are distinct by identity: the two Contexts never equal each other.
  const Value qc = make_record(query::kContext, {Value(), Value(), Value()});
  const Value pc = make_record(pull_api::kContext, {Value(), Value()});
  EXPECT_FALSE(qc.assoc("db"_kw, Value()) == pc.assoc("rels"_kw, Value()));
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = 0; j < all.size(); ++j) EXPECT_EQ(all[i] == all[j], i == j);
}

TEST(QueryRecordsTest, TypedFieldsOfTheFrames) {
  const Value attr = make_record(pull_parser::kPullAttr, std::vector<Value>(12));
  const Value pattern = make_record(pull_parser::kPullPattern, std::vector<Value>(5));
  const Value frame = pull_api::make_attrs_frame({}, {}, {}, pattern, attr, {}, {}, Value(1));
  EXPECT_THROW(frame.assoc("attr"_kw, Value()), TypeError);
  EXPECT_THROW(frame.assoc("attr"_kw, pattern), TypeError);
  EXPECT_THROW(frame.assoc("pattern"_kw, attr), TypeError);
  EXPECT_NO_THROW(frame.assoc("attr"_kw, make_record(pull_parser::kPullAttr, std::vector<Value>(12))));
  EXPECT_THROW(pull_api::make_multival_attr_frame({}, Value(), {}), TypeError);
  EXPECT_THROW(pull_api::make_multival_ref_attr_frame({}, {}, {}, {}, Value(), {}), TypeError);
  // Untyped: MultivalRefAttrFrame's pattern, ReverseAttrsFrame's pattern and attr.
  EXPECT_NO_THROW(pull_api::make_multival_ref_attr_frame({}, {}, {}, Value(7), attr, {}));
  EXPECT_NO_THROW(pull_api::make_reverse_attrs_frame({}, {}, {}, Value(), Value(), {}, {}));
}

TEST(QueryRecordsTest, RelationAsAMap) {
  const Value r = query::make_relation(Value(), Value());
  EXPECT_EQ(r.count(), 2u);
  EXPECT_TRUE(r.contains("attrs"_kw));
  EXPECT_EQ(r.get("attrs"_kw, Value(5)), Value());  // a field holds nil: the default is not used
  EXPECT_EQ(r.get("other"_kw, Value(5)), Value(5));
  const Value t = r.assoc("tuples"_kw, read("[[1]]"));
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.seq(), read("([:attrs nil] [:tuples [[1]]])"));
  // Keys that only resemble a field go to the extension map.
  const Value ext = r.assoc("x/attrs"_kw, Value(1)).assoc(Value("attrs"), Value(2)).assoc("new"_kw, Value(3));
  EXPECT_EQ(ext.count(), 5u);
  EXPECT_EQ(ext.get("attrs"_kw), Value());
  EXPECT_EQ(ext.seq(), read(R"(([:attrs nil] [:tuples nil] [:x/attrs 1] ["attrs" 2] [:new 3]))"));
  // Dissociating a field leaves a plain map with the record's metadata.
  const Value plain = t.with_meta(read("{:m 1}")).dissoc("tuples"_kw);
  EXPECT_TRUE(plain.is_map());
  EXPECT_EQ(plain, read("{:attrs nil}"));
  EXPECT_EQ(plain.meta(), read("{:m 1}"));
  EXPECT_EQ(r.dissoc("absent"_kw), r);
  // conj: a pair is one entry, a map adds each entry, nil adds nothing.
  EXPECT_EQ(r.conj(read("[:tuples 9]")), r.assoc("tuples"_kw, Value(9)));
  EXPECT_EQ(r.conj(read("{:a 1 :b 2}")).count(), 4u);
  EXPECT_EQ(r.conj(Value()), r);
  // Metadata changes neither equality nor hash.
  EXPECT_EQ(t.with_meta(read("{:m 2}")), t);
  EXPECT_EQ(t.with_meta(read("{:m 2}")).hash(), t.hash());
}

TEST(QueryRecordsTest, EngineStructuresAsValues) {
  query::TuplesBuilder b(2);
  b.add_row(read("[1 :a]").items());
  b.add_row(read("[2 :b]").items());
  query::Context ctx;
  ctx.rels.push_back(query::make_relation({"?e"_sym, "?v"_sym}, std::move(b).build()));
  ctx.sources = Value::map({{"$"_sym, Value(7)}});
  const Value v = query::to_value(ctx);
  EXPECT_TRUE(is_record(v, query::kContext));
  EXPECT_EQ(v.get("rels"_kw), Value::vector({query::make_relation(read("{?e 0 ?v 1}"), read("[[1 :a] [2 :b]]"))}));
  EXPECT_EQ(v.get("sources"_kw), read("{$ 7}"));
  EXPECT_EQ(v.get("rules"_kw), read("{}"));
}

}  // namespace query_records_test
}  // namespace zorva::store
