// The parser's 29 record types on the generic record mechanism: their names,
// declared fields and hash constants, and the behaviour of the field-less
// types.
#include "store/parser_records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/edn.h"
#include "core/record.h"

namespace zorva::store::parser {
namespace parser_records_test {

// Joins the declared keys with single spaces, in declaration order. A type without fields gives
// the empty string, which is what the "" entries in the expected table match.
std::string fields_of(const RecordType& t) {
  std::string out;
  for (std::size_t i = 0; i < t.field_count(); ++i) {
    if (i) out += ' ';
    out += to_edn(t.field_key(i));
  }
  return out;
}

TEST(ParserRecords, TypesHaveTheirFieldsInOrderAndDistinctHashConstants) {
  const std::map<std::string, std::string> expected = {
      {"Aggregate", ":fn :args"},
      {"And", ":clauses"},
      {"BindColl", ":binding"},
      {"BindIgnore", ""},
      {"BindScalar", ":variable"},
      {"BindTuple", ":bindings"},
      {"Constant", ":value"},
      {"DefaultSrc", ""},
      {"FindColl", ":element"},
      {"FindRel", ":elements"},
      {"FindScalar", ":element"},
      {"FindTuple", ":elements"},
      {"FunctionExpr", ":fn :args :binding"},
      {"Not", ":source :vars :clauses"},
      {"Or", ":source :rule-vars :clauses"},
      {"Pattern", ":source :pattern"},
      {"Placeholder", ""},
      {"PlainSymbol", ":symbol"},
      {"Predicate", ":fn :args"},
      {"Pull", ":source :variable :pattern"},
      {"Query", ":qfind :qwith :qreturn-map :qin :qwhere"},
      {"ReturnMap", ":type :symbols"},
      {"Rule", ":name :branches"},
      {"RuleBranch", ":vars :clauses"},
      {"RuleExpr", ":source :name :args"},
      {"RuleVars", ":required :free"},
      {"RulesVar", ""},
      {"SrcVar", ":symbol"},
      {"Variable", ":symbol"},
  };
  // Both maps sort by name, so the order of all_record_types() does not matter. Two types with one
  // name would overwrite each other here and leave got an entry short.
  std::map<std::string, std::string> got;
  std::set<std::uint32_t> constants;
  for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
    const RecordType& t = *all_record_types()[i];
    got[t.name()] = fields_of(t);
    constants.insert(t.hash_constant());
  }
  EXPECT_EQ(got, expected);
  // The set drops repeats, so two types sharing a constant would make it smaller than
  // kRecordTypeCount.
  EXPECT_EQ(constants.size(), kRecordTypeCount);
}

TEST(ParserRecords, SameEntriesOfTwoTypesNeitherEqualNorHashAlike) {
  const Value sym = Value::symbol("?x");
  const Value var = make_variable(sym);
  const Value src = make_src_var(sym);
  // Holds the same single entry, :symbol ?x, as the two records, so only the record type can
  // account for the differences checked below.
  const Value plain = Value::map({{"symbol"_kw, sym}});
  EXPECT_FALSE(var == src);
  EXPECT_NE(var.hash(), src.hash());
  EXPECT_FALSE(var == plain);
  EXPECT_NE(var.hash(), plain.hash());
  // A record hashes as the map of its entries xored with its type's constant; xoring the constant
  // again cancels it. Types with equal entries therefore hash apart only if their constants
  // differ.
  EXPECT_EQ(var.hash() ^ kVariable.hash_constant(), plain.hash());

  // Every pair of field-less types differs, though all are empty.
  const Value empties[] = {make_placeholder(), make_bind_ignore(), make_default_src(), make_rules_var()};
  for (const Value& a : empties)
    for (const Value& b : empties)
      if (!a.identical(b)) {
        // The four values have four different types, so once an element is skipped against itself,
        // both sides must be false.
        EXPECT_EQ(a == b, &as_record(a)->type() == &as_record(b)->type());
        EXPECT_EQ(a.hash() == b.hash(), &as_record(a)->type() == &as_record(b)->type());
      }
}

TEST(ParserRecords, FieldlessTypesTakeEveryKeyAsAnExtension) {
  const Value p = make_placeholder();
  EXPECT_EQ(p.count(), 0u);
  EXPECT_TRUE(p.seq().is_nil());
  EXPECT_TRUE(p == make_placeholder());
  EXPECT_EQ(p.hash(), make_placeholder().hash());
  EXPECT_FALSE(p == make_bind_ignore());

  // assoc must leave p unchanged: the last check compares the shortened q with a p that is still
  // empty.
  const Value q = p.assoc("symbol"_kw, 1);
  EXPECT_TRUE(is_record(q, kPlaceholder));
  EXPECT_EQ(q.count(), 1u);
  // dissoc of any key keeps the type, since no key names a declared field.
  EXPECT_TRUE(is_record(q.dissoc("symbol"_kw), kPlaceholder));
  EXPECT_TRUE(q.dissoc("symbol"_kw) == p);
}

TEST(ParserRecords, QueryFromAMapListsItsFieldsFirst) {
  const Value q = map_to_query(Value::map({{"extra"_kw, 1}, {"qwhere"_kw, Value::vector()}, {"qfind"_kw, 2}}));
  // Fields missing from the input are still listed, with nil. :extra comes first in the input but
  // last here, because it is not a declared field.
  EXPECT_EQ(to_edn(q.seq()),
            "([:qfind 2] [:qwith nil] [:qreturn-map nil] [:qin nil] "
            "[:qwhere []] [:extra 1])");
  EXPECT_TRUE(q.meta().is_nil());
}

TEST(ParserRecords, TypeTestsAreExact) {
  EXPECT_TRUE(is_parsed_record(make_rule_vars(Value(), Value())));
  EXPECT_FALSE(is_parsed_record(Value::map({{"symbol"_kw, 1}})));
  EXPECT_FALSE(is_parsed_record(Value()));
  // Shares its name, field and hash constant with Variable, so only the identity of the RecordType
  // object tells them apart.
  static const RecordType kLookalike("Variable", {"symbol"_kw}, kVariable.hash_constant());
  const Value other = make_record(kLookalike, {Value::symbol("?x")});
  EXPECT_FALSE(is_parsed_record(other));
  EXPECT_FALSE(other == make_variable(Value::symbol("?x")));
}

}  // namespace parser_records_test
}  // namespace zorva::store::parser
