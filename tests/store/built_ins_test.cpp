/*
 * Exercises the built-in query functions, mostly through the table that maps symbols to function
 * values. Two helpers share that path: one takes a ready vector of arguments, for regexes and
 * functions that are passed as values, and the other reads the vector from EDN text first. Tables
 * of cases pin results and error messages, and separate tests cover map order, regexes, seeded
 * random draws and complement. The entity lookups are called directly as C++ functions, because
 * they need a database value as their first argument.
 */
#include "store/built_ins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/fn.h"
#include "core/random.h"
#include "core/regex.h"
#include "query_fixture.h"
#include "store_test_util.h"

namespace zorva::store::built_ins {
namespace built_ins_test {

using store_test::read;

// Each item of args becomes one argument. A name that the table lacks throws an error naming it,
// so a misspelt case does not end in a null dereference.
Value call_with(std::string_view name, const Value& args) {
  const Value* f = find_query_fn(Value::symbol(name));
  if (f == nullptr) throw Error("no built-in " + std::string(name));
  std::vector<Value> xs(args.items().begin(), args.items().end());
  return call_fn(*f, xs);
}
// The outer vector is only the argument list: "[7 -2]" passes two numbers, "[[1]]" passes one
// vector.
Value call(std::string_view name, std::string_view args_edn) { return call_with(name, read(args_edn)); }

TEST(BuiltInsTest, TableHoldsTheSeventyFourFunctions) {
  // The exact size is pinned, so adding or removing a built-in means changing this number as well.
  EXPECT_EQ(query_fns().count(), 74u);
  std::size_t namespaced = 0;
  for (const MapEntry& e : query_fns().entries()) {
    EXPECT_TRUE(e.key.is_symbol());
    EXPECT_TRUE(e.val.object_if<Fn>() != nullptr);
    if (!e.key.ns().empty()) {
      EXPECT_EQ(e.key.ns(), "corvane.string");
      ++namespaced;
    }
  }
  // These are blank?, includes?, starts-with? and ends-with?, all called with their namespace in
  // the results table.
  EXPECT_EQ(namespaced, 4u);
  // Shared function values.
  auto same = [](const char* a, const char* b) {
    // Compares object identity, not behaviour: both names must lead to the same function value.
    // The lookups are dereferenced unchecked, so both names have to exist.
    return find_query_fn(Value::symbol(a))->identical(*find_query_fn(Value::symbol(b)));
  };
  EXPECT_TRUE(same("tuple", "vector"));
  EXPECT_TRUE(same("identity", "ground"));
  EXPECT_TRUE(same("identity", "untuple"));
  EXPECT_TRUE(same("not=", "!="));
  // Keys are symbols, so a string with the same spelling finds nothing.
  EXPECT_EQ(find_query_fn(Value("str")), nullptr);
}

// Some rows fix rules that are easy to miss. A comparison with a single argument is true, since no
// pair is out of order. The -differ? rows compare the first half of the arguments with the second:
// 1 2 against 1 3 differs, 1 2 against 1 2 does not, and an odd count such as 1 2 3 differs. The
// functions and and or return the deciding argument rather than a boolean, so or of nil and false
// gives false, the last one, while or of nothing gives nil. Zero counts as true, hence not of 0 is
// false.
TEST(BuiltInsTest, ResultsTable) {
  struct Case {
    const char* fn;
    // EDN vector whose items are the arguments.
    const char* args;
    // EDN text, read into a value before the comparison; an expected string therefore carries its
    // own escaped quotes.
    const char* expected;
  };
  // Division yields a double, and 1 / 0 gives infinity, whereas quot, rem and mod by zero throw.
  // quot truncates toward zero: 7 / -2 is -3.5, so the result is -3. For -7 and 3, rem gives -1
  // and mod gives 2. Text positions count characters, not UTF-8 bytes: the euro sign takes three
  // bytes, yet subs from 2 on "h€llo" starts at the first l. str drops nil and leaves a top-level
  // string bare but quotes one inside a vector, while print-str quotes neither.
  const Case cases[] = {
      // Equality and order. < > <= >= use the store's order (numbers by value).
      {"=", "[1 1.0]", "true"},
      {"=", "[1 1 2]", "false"},
      {"=", "[[1] (1)]", "true"},
      {"==", "[1 1.0 1]", "true"},
      {"not=", "[1 2]", "true"},
      {"!=", "[1 1]", "false"},
      {"<", "[1 2 3]", "true"},
      {"<", "[1 3 2]", "false"},
      {"<", "[2 2]", "false"},
      {"<=", "[2 2 3]", "true"},
      {"<", "[1]", "true"},
      {"<", "[1 1.5]", "true"},
      {">", "[1 1.5]", "false"},
      {">=", "[3 2 2]", "true"},
      {"<", "[:a \"a\"]", "true"},  // other kinds by kind name: "Keyword" before "String"
      {"compare", "[nil 1]", "-1"},
      {"compare", "[2 1.5]", "1"},
      {"identical?", "[:a :a]", "true"},
      {"-differ?", "[1 2 1 2]", "false"},
      {"-differ?", "[1 2 1 3]", "true"},
      {"-differ?", "[1 2 3]", "true"},
      {"-differ?", "[]", "false"},
      {"and", "[]", "true"},
      {"and", "[1 nil 2]", "nil"},
      {"and", "[1 2]", "2"},
      {"or", "[]", "nil"},
      {"or", "[nil false]", "false"},
      {"or", "[nil 2 3]", "2"},
      {"not", "[0]", "false"},
      {"not", "[nil]", "true"},
      {"true?", "[1]", "false"},
      {"false?", "[false]", "true"},
      {"nil?", "[nil]", "true"},
      {"some?", "[false]", "true"},
      {"zero?", "[0.0]", "true"},
      {"pos?", "[-1]", "false"},
      {"neg?", "[-0.5]", "true"},
      {"even?", "[-4]", "true"},
      {"odd?", "[3]", "true"},
      {"empty?", "[nil]", "true"},
      {"empty?", "[\"\"]", "true"},
      {"empty?", "[[1]]", "false"},
      {"not-empty", "[[]]", "nil"},
      {"not-empty", "[[1]]", "[1]"},
      // Arithmetic.
      {"+", "[]", "0"},
      {"+", "[1 2 3]", "6"},
      {"+", "[1 0.5]", "1.5"},
      {"-", "[5]", "-5"},
      {"-", "[10 1 2]", "7"},
      {"*", "[]", "1"},
      {"*", "[2 3.0]", "6.0"},
      {"/", "[4 2]", "2.0"},
      {"/", "[2]", "0.5"},
      {"/", "[1 0]", "##Inf"},
      {"quot", "[7 -2]", "-3"},
      {"rem", "[-7 3]", "-1"},
      {"mod", "[-7 3]", "2"},
      {"mod", "[7 -3]", "1"},
      {"mod", "[7.5 2]", "1.5"},
      {"quot", "[7.5 2]", "3.0"},
      {"inc", "[1]", "2"},
      {"dec", "[1.5]", "0.5"},
      {"min", "[3 1.5 2]", "1.5"},
      {"max", "[1 1.5]", "1.5"},
      {"max", "[2]", "2"},
      {"range", "[3]", "(0 1 2)"},
      {"range", "[1 7 2]", "(1 3 5)"},
      {"range", "[3 0 -1]", "(3 2 1)"},
      {"range", "[0 1 0.25]", "(0.0 0.25 0.5 0.75)"},
      {"range", "[2 2]", "()"},
      // Texts.
      {"str", "[]", "\"\""},
      {"str", "[\"a\" nil 1 :k 2.0 [\"x\"]]", "\"a1:k2.0[\\\"x\\\"]\""},
      {"subs", "[\"hello\" 1 3]", "\"el\""},
      {"subs", "[\"h€llo\" 2]", "\"llo\""},
      {"pr-str", "[\"a\" 1 nil]", "\"\\\"a\\\" 1 nil\""},
      {"prn-str", "[:a]", "\":a\\n\""},
      {"print-str", "[\"a\" [\"b\" {:c \"d\"}]]", "\"a [b {:c d}]\""},
      {"println-str", "[\"a\" 1]", "\"a 1\\n\""},
      {"corvane.string/blank?", "[nil]", "true"},
      {"corvane.string/blank?", "[\" \\t\\n\"]", "true"},
      {"corvane.string/blank?", "[\"\"]", "true"},
      {"corvane.string/blank?", "[\" x \"]", "false"},
      {"corvane.string/includes?", "[\"hello\" \"ell\"]", "true"},
      {"corvane.string/starts-with?", "[\"hello\" \"he\"]", "true"},
      {"corvane.string/starts-with?", "[\"hello\" \"lo\"]", "false"},
      {"corvane.string/ends-with?", "[\"hello\" \"lo\"]", "true"},
      // Names and collections.
      {"keyword", "[\"a/b\"]", ":a/b"},
      {"keyword", "[\"ns\" \"n\"]", ":ns/n"},
      {"keyword", "[nil \"n\"]", ":n"},
      {"keyword", "[x/y]", ":x/y"},
      {"keyword", "[1]", "nil"},
      {"name", "[:a/b]", "\"b\""},
      {"name", "[\"s\"]", "\"s\""},
      {"namespace", "[:a/b]", "\"a\""},
      {"namespace", "[:b]", "nil"},
      {"meta", "[[1]]", "nil"},
      {"identity", "[5]", "5"},
      {"ground", "[[1 2]]", "[1 2]"},
      {"untuple", "[:x]", ":x"},
      {"tuple", "[1 2]", "[1 2]"},
      {"vector", "[]", "[]"},
      {"list", "[1 2]", "(1 2)"},
      {"hash-map", "[:a 1 :b 2]", "{:a 1 :b 2}"},
      {"set", "[[1 2 1]]", "#{1 2}"},
      {"set", "[nil]", "#{}"},
      {"set", "[{:a 1}]", "#{[:a 1]}"},
      {"get", "[{:a 1} :a]", "1"},
      {"get", "[{:a 1} :b 7]", "7"},
      {"get", "[[5 6] 1]", "6"},
      {"get", "[#{:x} :x]", ":x"},
      {"contains?", "[[5 6] 1]", "true"},
      {"contains?", "[{:a nil} :a]", "true"},
      {"count", "[nil]", "0"},
      {"count", "[\"héllo\"]", "5"},
      {"count", "[{:a 1}]", "1"},
      {"type", "[nil]", "nil"},
      {"type", "[1]", "int"},
      {"type", "[\"s\"]", "String"},
      {"type", "[:k]", "Keyword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.args);
    // Compares by value equality, under which 1 equals 1.0 and [1] equals (1), so a row fixes the
    // value and not its exact kind.
    EXPECT_EQ(call(c.fn, c.args), read(c.expected));
  }
}

TEST(BuiltInsTest, ErrorsTable) {
  struct Case {
    const char* fn;
    const char* args;
    const char* message;
  };
  // The 64-bit limits are spelled as text so that they can be pasted into the EDN arguments below.
  const std::string big = std::to_string(std::numeric_limits<std::int64_t>::max());
  const std::string small = std::to_string(std::numeric_limits<std::int64_t>::min());
  // Rows own their strings because some arguments are concatenated at run time; a const char*
  // field would point into a temporary that is gone after the initializer. Negating the minimum
  // overflows because 2^63 is one more than the maximum, and quot of the minimum by -1 fails for
  // the same reason. rem of that same pair is checked after the loop, since its result, 0, does
  // fit.
  const std::string cases_src[][3] = {
      {"quot", "[1 0]", "Divide by zero"},
      {"rem", "[1 0]", "Divide by zero"},
      {"mod", "[1 0]", "Divide by zero"},
      {"mod", "[1.5 0.0]", "Divide by zero"},
      {"+", "[" + big + " 1]", "Integer overflow"},
      {"-", "[" + small + " 1]", "Integer overflow"},
      {"-", "[" + small + "]", "Integer overflow"},
      {"*", "[" + big + " 2]", "Integer overflow"},
      {"inc", "[" + big + "]", "Integer overflow"},
      {"dec", "[" + small + "]", "Integer overflow"},
      {"quot", "[" + small + " -1]", "Integer overflow"},
      {"range", "[0 5 0]", "Range step must not be zero"},
  };
  for (const auto& c : cases_src) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    EXPECT_STORE_ERROR(call(c[0], c[1]), c[2], "{:error :query/arithmetic}");
  }
  // Arithmetic that stays in range is exact at the edges.
  EXPECT_EQ(call("rem", "[" + small + " -1]"), Value(0));
  EXPECT_EQ(call("mod", "[" + small + " " + small + "]"), Value(0));
  // Reaching the maximum is not an overflow; only passing it is.
  EXPECT_EQ(call("+", "[" + big + " 0]"), read(big));

  // For these rows only the message is compared, not the error data. The limit 5 in the subs row
  // is past the end of a three-character text, and it is the index that the message reports.
  const Case typed[] = {
      {"inc", "[\"a\"]", "Expected number, got String."},
      {"even?", "[2.0]", "Argument must be an integer: 2.0"},
      {"+", "[1 nil]", "Expected number, got nil."},
      {"subs", "[\"abc\" 2 5]", "String index out of range: 5"},
      {"<", "[]", "Wrong number of args (0) passed to: <"},
      {"not", "[1 2]", "Wrong number of args (2) passed to: not"},
      {"compare", "[{:a 1} {:b 2}]", "No extension of protocol IComparable found for type Map."},
  };
  for (const Case& c : typed) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.args);
    auto caught = store_test::catch_error([&] { call(c.fn, c.args); });
    // Must stop the test here when nothing was thrown, because the next line dereferences the
    // result.
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->message, c.message);
  }
  EXPECT_STORE_ERROR(call("array-map", "[:a]"), "array-map expects an even number of arguments", "{}");
  // The order ranks values of different kinds by kind name, but two unequal maps have no order, so
  // < fails with the same message as compare.
  EXPECT_STORE_ERROR(call("<", "[{:a 1} {:b 2}]"), "No extension of protocol IComparable found for type Map.", "nil");
}

TEST(BuiltInsTest, ArrayMapKeepsInsertionOrder) {
  Value m = call("array-map", "[:b 1 :a 2]");
  // Order is checked on the printed text, because map equality ignores it, as the comparison of :a
  // :b with :b :a below shows.
  EXPECT_EQ(to_edn(m), "{:b 1, :a 2}");
  EXPECT_EQ(m.seq(), read("([:b 1] [:a 2])"));
  Value dup = call("array-map", "[:a 1 :b 2 :a 3]");
  // The second :a overwrites the value in place: 3 replaces 1 and :a stays ahead of :b.
  EXPECT_EQ(to_edn(dup), "{:a 3, :b 2}");
  // A repeated key keeps its first place and takes the key last given.
  Value num = call("array-map", "[1 :x 1.0 :y]");
  ASSERT_EQ(num.count(), 1u);
  // 1 and 1.0 are equal keys, so there is one entry, and only its kind shows that the later key
  // replaced the earlier one.
  EXPECT_TRUE(num.entries()[0].key.is_double());
  // The seq of an empty map is nil, not an empty list.
  EXPECT_EQ(call("array-map", "[]").seq(), Value());
  EXPECT_EQ(to_edn(call("array-map", "[:a 1 :b 2 :c 3]").dissoc("a"_kw)), "{:b 2, :c 3}");
  EXPECT_EQ(call("array-map", "[:a 1 :b 2]"), call("array-map", "[:b 2 :a 1]"));
  EXPECT_EQ(call("array-map", "[:a 1 :b 2]"), read("{:a 1 :b 2}"));
  // Both maps have one entry, and looking up either key in the other gives nil. Equality must
  // therefore test that the key is present, not only compare the values found.
  EXPECT_NE(call("array-map", "[:a nil]"), read("{:b nil}"));
  // A key that is present with nil gives nil; the default 7 is for absent keys.
  EXPECT_EQ(call("array-map", "[:a nil]").get("a"_kw, Value(7)), Value());
  // conj takes a key-value pair, a whole map or nil, which adds nothing; new keys go to the end.
  EXPECT_EQ(to_edn(call("array-map", "[:a 1]").conj(read("[:c 3]")).conj(read("{:d 4 :e 5}")).conj(Value())),
            "{:a 1, :c 3, :d 4, :e 5}");
}

TEST(BuiltInsTest, RegexFunctions) {
  // C++ and then EDN each remove one level of backslashes, leaving the pattern (\d)(x)? with two
  // groups.
  Value re = call("re-pattern", "[\"(\\\\d)(x)?\"]");
  EXPECT_TRUE(re.object_if<Regex>() != nullptr);
  // An argument that is already a regex comes back as the same object, not compiled again.
  EXPECT_TRUE(call_with("re-pattern", Value::vector({re})).identical(re));
  // With groups, a match is a vector of the whole text followed by each group. In "a1b2" the first
  // match is "1", and the optional x took no part, so its place holds nil.
  EXPECT_EQ(call_with("re-find", Value::vector({re, Value("a1b2")})), read("[\"1\" \"1\" nil]"));
  // re-matches needs the pattern to cover the whole text, and the leading a prevents that,
  // although re-find would succeed.
  EXPECT_EQ(call_with("re-matches", Value::vector({re, Value("a1")})), Value());
  EXPECT_EQ(call_with("re-matches", Value::vector({re, Value("1x")})), read("[\"1x\" \"1\" \"x\"]"));
  Value digits = make_regex("\\d+");
  EXPECT_EQ(call_with("re-seq", Value::vector({digits, Value("a12b3c")})), read("(\"12\" \"3\")"));
  // No match at all gives nil, not an empty list.
  EXPECT_EQ(call_with("re-seq", Value::vector({digits, Value("abc")})), Value());
  // x* matches the empty text before a, before b and at the end, hence three results. After an
  // empty match the search has to move on by itself, or it would find the same place forever.
  EXPECT_EQ(call_with("re-seq", Value::vector({make_regex("x*"), Value("ab")})), read("(\"\" \"\" \"\")"));
  EXPECT_EQ(call_with("corvane.string/includes?", Value::vector({Value("a12"), digits})), Value(true));
  // The text contains digits, but they start at position 1; a regex prefix has to match at
  // position 0.
  EXPECT_EQ(call_with("corvane.string/starts-with?", Value::vector({Value("a12"), digits})), Value(false));
  EXPECT_EQ(call_with("corvane.string/starts-with?", Value::vector({Value("12a"), digits})), Value(true));
}

TEST(BuiltInsTest, RandomFunctionsDrawFromTheSeededSource) {
  seed_random(7);
  // Declarators in one declaration are evaluated in order, so the draws happen as a, b, c. The
  // replay after reseeding must keep that order and the same bounds.
  Value a = call("rand", "[]"), b = call("rand-int", "[10]"), c = call("rand", "[5]");
  seed_random(7);
  EXPECT_EQ(call("rand", "[]"), a);
  EXPECT_EQ(call("rand-int", "[10]"), b);
  EXPECT_EQ(call("rand", "[5]"), c);
  for (int i = 0; i < 200; ++i) {
    Value r = call("rand-int", "[3]");
    ASSERT_TRUE(r.is_int());
    ASSERT_GE(r.as_int(), 0);
    // Both functions include 0 and exclude the bound; rand-int gives an integer, rand a double.
    ASSERT_LT(r.as_int(), 3);
    Value x = call("rand", "[2]");
    ASSERT_GE(x.as_double(), 0.0);
    ASSERT_LT(x.as_double(), 2.0);
  }
}

TEST(BuiltInsTest, ComplementNegatesItsFunction) {
  // complement takes a function value and returns a new one that is not in the table, so it is
  // invoked with call_fn directly.
  Value not_nil = call_with("complement", Value::vector({*find_query_fn("nil?"_sym)}));
  EXPECT_EQ(call_fn(not_nil, {Value()}), Value(false));
  EXPECT_EQ(call_fn(not_nil, {Value(1)}), Value(true));
}

// The unique :p/id makes lookup references such as [:p/id "b"] possible. The two ref attributes,
// one single and one many, are needed for the reverse lookups.
const char* kSchema =
    "{:p/id {:db/unique :db.unique/identity} :p/best {:db/valueType :db.type/ref}"
    " :p/friend {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}}";

TEST(BuiltInsTest, EntityLookups) {
  // Each entity serves a case below: 1 has two values of :p/n and a false flag, 2 refers to 1, 3
  // refers to 99, which has no datoms, and 4 refers to 1 through the many-valued attribute.
  Value d = query_test::make_db(kSchema, R"([[1 :p/id "a"] [1 :p/n 7] [1 :p/n 3] [1 :p/flag false]
                                             [2 :p/id "b"] [2 :p/best 1] [2 :p/x 9] [3 :p/best 99]
                                             [4 :p/friend 1]])");
  EXPECT_EQ(get_else_impl(d, Value(1), "p/n"_kw, Value(0)), Value(3));  // lowest value in eavt order
  // false is a valid default; only nil is refused.
  EXPECT_EQ(get_else_impl(d, Value(2), "p/n"_kw, Value(false)), Value(false));
  EXPECT_EQ(get_else_impl(d, read("[:p/id \"b\"]"), "p/x"_kw, Value(0)), Value(9));
  // A reference naming no entity gives the default, not another entity's value.
  EXPECT_EQ(get_else_impl(d, read("[:p/id \"zz\"]"), "p/x"_kw, Value(0)), Value(0));
  EXPECT_STORE_ERROR(get_else_impl(d, Value(1), "p/n"_kw, Value()), "get-else: nil default value is not supported",
                     "{:error :query/where}");
  EXPECT_STORE_ERROR(get_else_impl(d, Value("x"), "p/n"_kw, Value(0)),
                     "Expected number or lookup ref for entity id, got \"x\"",
                     "{:error :entity-id/syntax :entity-id \"x\"}");

  std::vector<Value> attrs{"p/zz"_kw, "p/x"_kw, "p/best"_kw};
  // The order of attrs decides, not that of the datoms: :p/zz is absent and :p/x is the next one
  // tried, so :p/best is not reported although entity 2 has it.
  EXPECT_EQ(get_some_impl(d, Value(2), attrs), read("[:p/x 9]"));
  EXPECT_EQ(get_some_impl(d, Value(1), attrs), Value());
  EXPECT_EQ(get_some_impl(d, Value(1), {}), Value());

  EXPECT_TRUE(is_missing_impl(d, Value(50), "p/n"_kw));  // no datoms at all
  // A stored false counts as present; the test is for a value's existence, not its truth.
  EXPECT_FALSE(is_missing_impl(d, Value(1), "p/flag"_kw));
  EXPECT_TRUE(is_missing_impl(d, Value(1), "p/x"_kw));
  EXPECT_FALSE(is_missing_impl(d, Value(1), "db/id"_kw));
  // The underscore reverses the attribute and asks who refers to the entity: 2 has 1 as its
  // :p/best, so 1 has a referrer, while nobody refers to 2.
  EXPECT_FALSE(is_missing_impl(d, Value(1), "p/_best"_kw));
  EXPECT_TRUE(is_missing_impl(d, Value(2), "p/_best"_kw));
  EXPECT_FALSE(is_missing_impl(d, Value(1), "p/_friend"_kw));
  EXPECT_TRUE(is_missing_impl(d, Value(3), "p/best"_kw));  // refers to an entity without datoms
  EXPECT_FALSE(is_missing_impl(d, Value(2), "p/best"_kw));
  // A string that cannot be an entity id counts as missing here, whereas get_else_impl throws for
  // it; the id 0 throws in both the next check and its message.
  EXPECT_TRUE(is_missing_impl(d, Value("x"), "p/n"_kw));
  EXPECT_STORE_ERROR(is_missing_impl(d, Value(0), "p/n"_kw), "Expected number or lookup ref for entity id, got 0",
                     "{:error :entity-id/syntax :entity-id 0}");
  // A first argument that is not a database raises a protocol error.
  EXPECT_THROW(get_else_impl(Value(1), Value(1), "p/n"_kw, Value(0)), ProtocolError);
}

}  // namespace built_ins_test
}  // namespace zorva::store::built_ins
