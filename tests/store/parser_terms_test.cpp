// Terms, bindings and the walks over parsed forms, driven by EDN tables.
#include <gtest/gtest.h>

#include "store/parser.h"
#include "store/parser_test_support.h"

namespace zorva::store::parser {
namespace parser_terms_test {

using testing::read;
using testing::run_table;

// Only the bare symbol _ is a placeholder; foo/_ is a constant. The ? prefix is looked for in the
// name part, so foo/?x is a variable, while the keyword :?x and the string "?x" are not symbols
// and stay constants. $x and % have no special meaning in this position.
TEST(ParserTerms, PatternElements) {
  run_table(R"edn([
    [?x #v ?x]
    [? #v ?]
    [foo/?x #v foo/?x]
    [_ #Placeholder []]
    [foo/_ #c foo/_]
    [$x #c $x]
    [% #c %]
    [foo #c foo]
    [... #c ...]
    [:?x #c :?x]
    ["?x" #c "?x"]
    [nil #c nil]
    [[?x] #c [?x]]
  ])edn",
            parse_pattern_el);
}

// Differs from pattern elements in two ways: a symbol starting with $ becomes a SrcVar instead of
// a Constant, and _ becomes a Constant instead of a Placeholder.
TEST(ParserTerms, FunctionArguments) {
  run_table(R"edn([
    [?x #v ?x]
    [$ #sv $]
    [$x #sv $x]
    [foo/$x #sv foo/$x]
    [_ #c _]
    [% #c %]
    [5 #c 5]
  ])edn",
            parse_fn_arg);
}

// Symbols reserved for other uses give nil, not an error, so a caller can try another reading. _
// and % are reserved only without a namespace, which is why foo/_ and foo/% pass.
TEST(ParserTerms, PlainSymbols) {
  run_table(R"edn([
    [foo #sym foo]
    [... #sym ...]
    [foo/bar #sym foo/bar]
    [foo/_ #sym foo/_]
    [foo/% #sym foo/%]
    [_ nil] [% nil] [?x nil] [$x nil] [:k nil] ["foo" nil] [nil nil]
  ])edn",
            parse_plain_symbol);
}

TEST(ParserTerms, SingleKindTests) {
  run_table(R"edn([[% #RulesVar []] [foo/% nil] ["%" nil] [_ nil]])edn", parse_rules_var);
  run_table(R"edn([[_ #Placeholder []] [foo/_ nil] [:_ nil]])edn", parse_placeholder);
  // The input nil gives a Constant holding nil, which differs from the plain nil returned for ?x,
  // where the parser does not match.
  run_table(R"edn([[foo #c foo] [?x nil] [nil #c nil] [$x #c $x]])edn", parse_constant);
  run_table(R"edn([[$ #sv $] [?x nil] ["$" nil]])edn", parse_src_var);
}

// Where the parsers above answer nil, this one raises. The message prints the form as EDN, so the
// string "?a" appears with its quotes and cannot be mistaken for the symbol.
TEST(ParserTerms, RequiredVariables) {
  run_table(R"edn([
    [?a #v ?a]
    [foo #err ["Cannot parse var, expected symbol starting with ?, got: foo"
               {:error :parser/rule-var :form foo}]]
    [nil #err ["Cannot parse var, expected symbol starting with ?, got: nil"
               {:error :parser/rule-var :form nil}]]
    ["?a" #err ["Cannot parse var, expected symbol starting with ?, got: \"?a\""
                {:error :parser/rule-var :form "?a"}]]
  ])edn",
            parse_var_required);
}

// The result is a pair of source and remaining form. Taking a source off leaves a sequence, so [$x
// ?e :a] gives the list (?e :a) and [$x] gives nil; without a source the form comes back in its
// own kind. Input that is neither vector nor list gives nil.
TEST(ParserTerms, TakeSource) {
  run_table(R"edn([
    [[$x ?e :a] [#sv $x (?e :a)]]
    [($x ?e) [#sv $x (?e)]]
    [[?e :a] [#DefaultSrc [] [?e :a]]]
    [[$x] [#sv $x nil]]
    [[] [#DefaultSrc [] []]]
    [{:a 1} nil] ["x" nil] [x nil] [nil nil]
  ])edn",
            take_source);
}

TEST(ParserTerms, VariableKeepsItsSymbolsMetadata) {
  const Value sym = Value::symbol("?e").with_meta(Value::map({{"line"_kw, 3}}));
  Value v = parse_variable(sym);
  // The metadata stays on the symbol inside the field and is not lifted to the record, which must
  // carry none.
  EXPECT_EQ(v.get("symbol"_kw).meta(), sym.meta());
  EXPECT_TRUE(v.meta().is_nil());
}

// A trailing ... makes a collection, and a lone nested vector makes a relation, which is a
// BindColl around a BindTuple. [?x] is a one-element tuple because its element is not a vector,
// and [[?a] [?b]] is a tuple of tuples because there are two. Repeated variables are kept.
TEST(ParserBindings, EveryKind) {
  run_table(R"edn([
    [?x #src [#BindScalar [#v ?x] ?x]]
    [_ #src [#BindIgnore [] _]]
    [[?x ...] #src [#BindColl [#BindScalar [#v ?x]] [?x ...]]]
    [(?x ...) #BindColl [#BindScalar [#v ?x]]]
    [[_ ...] #BindColl [#BindIgnore []]]
    [[[?a ?b]] #src [#BindColl [#src [#BindTuple [[#BindScalar [#v ?a] #BindScalar [#v ?b]]]
                                      [?a ?b]]]
                     [[?a ?b]]]]
    [[[?a ?b] ...] #src [#BindColl [#BindTuple [[#BindScalar [#v ?a] #BindScalar [#v ?b]]]]
                        [[?a ?b] ...]]]
    [[?x] #BindTuple [[#src [#BindScalar [#v ?x] ?x]]]]
    [[?a _ [?b ?c]] #BindTuple [[#BindScalar [#v ?a]
                                 #src [#BindIgnore [] _]
                                 #src [#BindTuple [[#BindScalar [#v ?b] #BindScalar [#v ?c]]] [?b ?c]]]]]
    [[[?a] [?b]] #BindTuple [[#BindTuple [[#BindScalar [#v ?a]]] #BindTuple [[#BindScalar [#v ?b]]]]]]
    [[?a ?a] #BindTuple [[#BindScalar [#v ?a] #BindScalar [#v ?a]]]]
  ])edn",
            parse_binding);
}

// :form names the innermost form that failed, not the whole input. [?x ... ?y] has three elements,
// so it is read as a tuple and its second element is refused. The marker must be the bare symbol:
// a/... is refused as well.
TEST(ParserBindings, Refusals) {
  run_table(R"edn([
    [[] #err ["Tuple binding cannot be empty" {:error :parser/binding :form []}]]
    [[[]] #err ["Tuple binding cannot be empty" {:error :parser/binding :form []}]]
    [[?a []] #err ["Tuple binding cannot be empty" {:error :parser/binding :form []}]]
    [[?x ... ?y] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                      {:error :parser/binding :form ...}]]
    [[[?x ...]] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                     {:error :parser/binding :form ...}]]
    [[... ...] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                    {:error :parser/binding :form ...}]]
    [[?x a/...] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                     {:error :parser/binding :form a/...}]]
    [[x ...] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                  {:error :parser/binding :form x}]]
    [[[?a 1]] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                   {:error :parser/binding :form 1}]]
    [x #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
             {:error :parser/binding :form x}]]
    ["?x" #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                {:error :parser/binding :form "?x"}]]
    [:k #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
              {:error :parser/binding :form :k}]]
    [1 #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
             {:error :parser/binding :form 1}]]
    [nil #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
               {:error :parser/binding :form nil}]]
    [{?a ?b} #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                   {:error :parser/binding :form {?a ?b}}]]
    [#{?a} #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                 {:error :parser/binding :form #{?a}}]]
  ])edn",
            parse_binding);
}

TEST(ParserBindings, CollectionAndRelationGiveEqualRecords) {
  Value coll = parse_binding(read("[[?a ?b] ...]"));
  Value rel = parse_binding(read("[[?a ?b]]"));
  EXPECT_TRUE(coll == rel);
  EXPECT_EQ(coll.hash(), rel.hash());
  // The sources differ while the records are equal and hash alike, so metadata takes no part in
  // equality or hashing.
  EXPECT_FALSE(source(coll) == source(rel));
}

TEST(ParserBindings, ElementLoop) {
  int calls = 0;
  ElementParser counting = [&calls](const Value& x) {
    ++calls;
    // Throws if the loop goes past the first element that fails. For [?a 1 boom], ?a parses and 1
    // gives nil, so parsing stops after two calls.
    if (x == "boom"_sym) throw Error("parsed too far");
    return parse_variable(x);
  };
  EXPECT_TRUE(parse_seq(counting, read("[?a 1 boom]")).is_nil());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(parse_seq(counting, read("\"?a\"")).is_nil());
  EXPECT_TRUE(parse_seq(counting, read("{?a ?b}")).is_nil());
  Value from_list = parse_seq(counting, read("(?a ?b)"));
  EXPECT_TRUE(from_list.is_vector());
  EXPECT_EQ(from_list.count(), 2u);
  Value empty = parse_seq(counting, read("()"));
  // An empty sequence succeeds with an empty vector; nil is kept for failure.
  EXPECT_TRUE(empty.is_vector() && empty.empty());
  ElementParser falsy = [](const Value&) { return Value(false); };
  // A false result counts as a failed element, just like nil.
  EXPECT_TRUE(parse_seq(falsy, read("[1]")).is_nil());

  EXPECT_FALSE(is_of_size(read("{:a 1}"), 1));
  EXPECT_FALSE(is_of_size(read("\"ab\""), 2));
  // nil is not a sequence of size 0, unlike the empty list below.
  EXPECT_FALSE(is_of_size(Value(), 0));
  EXPECT_TRUE(is_of_size(read("[1 2]"), 2));
  EXPECT_TRUE(is_of_size(read("()"), 0));
}

TEST(ParserTraversal, CollectTakesSelectedNodesWhole) {
  Value where = parse_clauses(read("[(or [?e :a ?v] [?e :b ?w]) [?e :c 1]]"));
  Value patterns = collect([](const Value& v) { return is_record(v, kPattern); }, where);
  // Two of these lie inside the or: a node that is not selected is entered, and matches come out
  // in document order.
  ASSERT_EQ(patterns.count(), 3u);
  EXPECT_EQ(to_edn(source(patterns.nth(0))), "[?e :a ?v]");
  EXPECT_EQ(to_edn(source(patterns.nth(1))), "[?e :b ?w]");
  EXPECT_EQ(to_edn(source(patterns.nth(2))), "[?e :c 1]");
  Value ors = collect([](const Value& v) { return is_record(v, kOr); }, where);
  EXPECT_EQ(ors.count(), 1u);
  // The accumulator may be any collection.
  Value vars = collect([](const Value& v) { return is_record(v, kVariable); }, where, Value::set());
  // ?e occurs in all three patterns, but a set accumulator keeps it once.
  EXPECT_TRUE(vars == read("#{#v ?e #v ?v #v ?w}"));
}

TEST(ParserTraversal, CollectVisitsInDepthFirstOrder) {
  std::vector<std::string> seen;
  auto note = [&seen](const Value& v) {
    seen.push_back(to_edn(v));
    // Selecting nothing makes the walk enter whatever it can, so seen records the full visiting
    // order.
    return false;
  };
  collect(note, read("{:k [?x \"ab\" #{1}]}"));
  // A map entry is visited as a vector of key and value before its parts. The set is visited, but
  // its element 1 is not.
  EXPECT_EQ(seen, (std::vector<std::string>{"{:k [?x \"ab\" #{1}]}", "[:k [?x \"ab\" #{1}]]", ":k", "[?x \"ab\" #{1}]",
                                            "?x", "\"ab\"", "#{1}"}));
  seen.clear();
  collect(note, Value());
  EXPECT_EQ(seen, std::vector<std::string>{"nil"});

  // A Query's fields in declared order.
  std::vector<std::string> kinds;
  // The input names :qwhere first, yet the walk must report ?f, ?i, ?w, following the record's
  // declared order.
  Value q = map_to_query(Value::map({{"qwhere"_kw, Value::vector({make_variable("?w"_sym)})},
                                     {"qfind"_kw, make_variable("?f"_sym)},
                                     {"qin"_kw, make_variable("?i"_sym)}}));
  collect(
      [&kinds](const Value& v) {
        if (is_record(v, kVariable)) kinds.push_back(to_edn(v.get("symbol"_kw)));
        return false;
      },
      q);
  EXPECT_EQ(kinds, (std::vector<std::string>{"?f", "?i", "?w"}));
}

TEST(ParserTraversal, VariablesOfFormsAndCompoundClauses) {
  Value binding = parse_binding(read("[?a [?b ?a]]"));
  EXPECT_TRUE(collect_vars(binding) == read("[#v ?a #v ?b #v ?a]"));
  EXPECT_TRUE(collect_vars_distinct(binding) == read("[#v ?a #v ?b]"));
  EXPECT_TRUE(collect_vars_distinct(read("[1 :a]")) == Value::vector());
  // Maps are not entered, map entries are.
  EXPECT_TRUE(collect_vars(Value::map({{"a"_kw, make_variable("?x"_sym)}})) == Value::vector());
  // A two-element vector has the shape of a map entry, and its variable is found.
  EXPECT_TRUE(collect_vars(Value::vector({Value::vector({1, make_variable("?x"_sym)})})) == read("[#v ?x]"));

  // An or and a not report their join variables only.
  Value clauses = parse_clauses(read(R"edn([(not-join [?e] [?e :a ?x])
                                         (or-join [[?r] ?f] [?r :b ?f ?y])
                                         (or [?o :c ?z])])edn"));
  // ?x and ?y are missing because they appear only in the bodies of the joins. The plain or
  // declares no variables, so both of its own, ?o and ?z, are reported.
  EXPECT_TRUE(collect_vars(clauses) == read("[#v ?e #v ?r #v ?f #v ?o #v ?z]"));
  // The first occurrence is the one kept, with its own metadata.
  Value first = make_variable("?q"_sym).with_meta(Value::map({{"n"_kw, 1}}));
  Value later = make_variable("?q"_sym).with_meta(Value::map({{"n"_kw, 2}}));
  Value kept = collect_vars_distinct(Value::vector({first, later}));
  ASSERT_EQ(kept.count(), 1u);
  EXPECT_EQ(kept.nth(0).meta().get("n"_kw), Value(1));
}

TEST(ParserTraversal, ProtocolOperationsRefuseOtherValues) {
  // The last form has Variable's key but is a plain map, so it is refused too. collect itself does
  // accept plain forms and nil, as the visiting-order test shows.
  for (const char* text : {"nil", "[1]", "{:symbol ?x}"}) {
    Value v = read(text);
    try {
      collect_impl(
          v, [](const Value&) { return false; }, Value::vector());
      ADD_FAILURE() << text;
    } catch (const ProtocolError& e) {
      EXPECT_EQ(e.message(), "No extension of protocol ITraversable found for type " + std::string(type_name(v)) + ".");
      EXPECT_TRUE(e.data().is_nil());
    }
    EXPECT_THROW(collect_vars_impl(v, Value::vector()), ProtocolError);
  }
}

TEST(ParserTraversal, SourceFallsBackToTheRecord) {
  Value v = make_bind_coll(make_bind_scalar(make_variable("?x"_sym)));
  // identical checks that the very same record comes back, not merely an equal one.
  EXPECT_TRUE(source(v).identical(v));
  Value marked = v.with_meta(Value::map({{"source"_kw, read("[?x ...]")}}));
  EXPECT_TRUE(source(marked) == read("[?x ...]"));
  Value falsy = v.with_meta(Value::map({{"source"_kw, false}}));
  // A :source of false is treated as absent, so the record itself is returned.
  EXPECT_TRUE(source(falsy).identical(falsy));
}

}  // namespace parser_terms_test
}  // namespace zorva::store::parser
