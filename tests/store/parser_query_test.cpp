// Spans parser.cpp and parser_find.cpp.
// Find specifications, aggregates and pull expressions, query entry, return
// maps and query validation, driven by EDN tables.
#include <gtest/gtest.h>

#include "store/parser.h"
#include "store/parser_test_support.h"

namespace zorva::store::parser {
namespace parser_query_test {

using testing::read;
using testing::run_table;

// The SectionErrors rows spell this text out again inside their EDN, so a change of wording has to
// be made in both places.
constexpr const char* kFindError = "Cannot parse :find, expected: (find-rel | find-coll | find-tuple | find-scalar)";

// The outer shape picks the kind. A flat run of elements is a relation, one element followed by a
// dot is a scalar, and a single nested sequence is a collection if it ends in three dots and a
// tuple otherwise. Lists and vectors are interchangeable at both levels.
TEST(ParserFind, EveryKind) {
  // A lone nested form could be an element or a tuple, and the element reading wins: ((max ?x))
  // and ([max ?x]) give a relation holding one aggregate, while ((?x ?y)) cannot be a call and
  // becomes a tuple. Empty input is accepted, so () is a relation and ([]) a tuple, both with no
  // elements.
  run_table(R"edn([
    [(?x ?y) #bare #FindRel [[#v ?x #v ?y]]]
    [[?x ?y] #FindRel [[#v ?x #v ?y]]]
    [([?x ...]) #FindColl [#v ?x]]
    [([(count ?x) ...]) #FindColl [#Aggregate [#sym count [#v ?x]]]]
    [((?x ...)) #FindColl [#v ?x]]
    [(?x .) #FindScalar [#v ?x]]
    [((pull ?e [*]) .) #FindScalar [#Pull [#sv $ #v ?e #c [*]]]]
    [([?x ?y]) #FindTuple [[#v ?x #v ?y]]]
    [([?x]) #FindTuple [[#v ?x]]]
    [((?x ?y)) #FindTuple [[#v ?x #v ?y]]]
    [((max ?x)) #FindRel [[#Aggregate [#sym max [#v ?x]]]]]
    [([max ?x]) #FindRel [[#Aggregate [#sym max [#v ?x]]]]]
    [() #FindRel [[]]]
    [([]) #FindTuple [[]]]
  ])edn",
            parse_find);
  // The dots count only at the right depth. (?x ...) lacks the inner sequence, ([?x] .) puts a
  // tuple where a scalar needs an element, and (?x [?y ...]) mixes an element with a collection.
  // Plain symbols such as x and _ are not elements.
  testing::expect_each_refused({"nil", "?x", "{:a 1}", "#{?x}", "\"?x\"", "(?x ...)", "([?x] .)", "([?a ?b] .)",
                                "([:foo ...])", "(?x ..)", "(x)", "(_)", "(?x [?y ...])"},
                               parse_find, kFindError, "parser/find"_kw, "fragment"_kw);
}

// This text is spliced between double quotes in EDN rows below, so it quotes words with single
// quotes; a double quote here would end the EDN string early.
constexpr const char* kPullError =
    "Cannot parse pull expression, expect ['pull' src-var? variable (constant | variable | "
    "plain-symbol)]";
// The plus sign means at least one argument after the function variable, which is why (aggregate
// ?f) is refused.
constexpr const char* kCustomError = "Cannot parse custom aggregate call, expect ['aggregate' variable fn-arg+]";

// parse_find_elem has two ways to say no. It returns nil for a form that is no element at all,
// which lets the caller try another reading, but throws once the head is pull or aggregate and the
// rest does not fit.
TEST(ParserFind, AggregatesAndPulls) {
  // A pull without a source gets $ filled in, so (pull ?e [:name]) and (pull $ ?e [:name]) parse
  // alike. In the pattern position a plain symbol becomes a variable, while _, $x and % stay
  // constants. Only the bare names pull and aggregate are special: my/pull is an ordinary
  // aggregate, and (aggregate ?f ?x ?y) takes its function from ?f.
  run_table(R"edn([
    [(count ?x) #bare #Aggregate [#sym count [#v ?x]]]
    [(max 3 ?x) #Aggregate [#sym max [#c 3 #v ?x]]]
    [[sum ?x] #Aggregate [#sym sum [#v ?x]]]
    [(sum ?x $ :k nil) #Aggregate [#sym sum [#v ?x #sv $ #c :k #c nil]]]
    [(my/aggregate ?x) #Aggregate [#sym my/aggregate [#v ?x]]]
    [(my/pull ?e [:a]) #Aggregate [#sym my/pull [#v ?e #c [:a]]]]
    [(aggregate ?f ?x ?y) #Aggregate [#v ?f [#v ?x #v ?y]]]
    [(pull ?e [:name]) #bare #Pull [#sv $ #v ?e #c [:name]]]
    [(pull $ ?e [:name]) #Pull [#sv $ #v ?e #c [:name]]]
    [(pull $db ?e ?p) #Pull [#sv $db #v ?e #v ?p]]
    [(pull ?e pattern) #Pull [#sv $ #v ?e #v pattern]]
    [(pull ?e _) #Pull [#sv $ #v ?e #c _]]
    [(pull ?e $x) #Pull [#sv $ #v ?e #c $x]]
    [(pull ?e %) #Pull [#sv $ #v ?e #c %]]
    [(count) nil] [(?f ?x) nil] [($ ?x) nil] [(_ ?x) nil] [(% ?x) nil] [(:count ?x) nil]
    [x nil] [:k nil] [[?x] nil]
  ])edn",
            parse_find_elem);
  // Both prefixes stop right after :fragment. A row appends the refused form, then a brace to
  // close the data map, one bracket for the error and one for the row.
  const std::string custom = std::string("#err [\"") + kCustomError + "\" {:error :parser/find :fragment ";
  const std::string pull = std::string("#err [\"") + kPullError + "\" {:error :parser/find :fragment ";
  // The reported fragment is the whole call, not the argument at fault. In (pull $ ?e) the $ is
  // taken as the source, which leaves ?e as the variable and no pattern. A surplus argument is
  // refused too, as in (pull ?e [:name] 1).
  run_table("[[(aggregate) " + custom + "(aggregate)}]]" + "[(aggregate ?f) " + custom + "(aggregate ?f)}]]" +
                "[(aggregate f ?x) " + custom + "(aggregate f ?x)}]]" + "[(pull ?e) " + pull + "(pull ?e)}]]" +
                "[(pull) " + pull + "(pull)}]]" + "[(pull $ ?e [:name] 1) " + pull + "(pull $ ?e [:name] 1)}]]" +
                "[(pull ?e [:name] 1) " + pull + "(pull ?e [:name] 1)}]]" + "[(pull x [:name]) " + pull +
                "(pull x [:name])}]]" + "[(pull $ ?e) " + pull + "(pull $ ?e)}]]]",
            parse_find_elem);
  // A malformed element ends the find specification at once, whichever kind
  // of specification reaches it.
  run_table("[[(?x (pull ?e)) " + pull + "(pull ?e)}]]" + "[([(pull ?e) ...]) " + pull + "(pull ?e)}]]" +
                "[((aggregate ?f) .) " + custom + "(aggregate ?f)}]]]",
            parse_find);
}

TEST(ParserFind, ElementsVariablesAndTypeTests) {
  // Comparing printed EDN makes the order of the variables and any repeats part of the
  // expectation.
  auto vars = [](const char* find) { return to_edn(find_vars(parse_find(read(find)))); };
  EXPECT_EQ(vars("(?x ?y)"), "[?x ?y]");
  // Repeats are kept, so the result must not be treated as a set.
  EXPECT_EQ(vars("(?x ?x)"), "[?x ?x]");
  EXPECT_EQ(vars("(?x (count ?x))"), "[?x ?x]");
  // An aggregate yields the variable of its last argument, and a pull yields only its entity
  // variable: (max 3 ?y) gives ?y, and (pull $db ?e ?p) gives ?e without ?p.
  EXPECT_EQ(vars("((max 3 ?y) (pull $db ?e ?p))"), "[?y ?e]");
  // Neither ?f nor the earlier argument ?x is listed here. Query validation still has to find such
  // variables, as its rows for an unknown ?f and ?p show.
  EXPECT_EQ(vars("((aggregate ?f ?x ?y))"), "[?y]");
  EXPECT_EQ(vars("([?x ...])"), "[?x]");
  EXPECT_EQ(vars("()"), "[]");
  // The single element of a scalar comes back wrapped in a sequence, so callers can count and walk
  // the elements of either kind alike.
  EXPECT_EQ(find_elements(parse_find(read("(?x .)"))).count(), 1u);
  EXPECT_TRUE(find_elements(parse_find(read("([?x ?y])"))) == read("[#v ?x #v ?y]"));

  // Both calls parse, but their last argument is not a variable: a constant in the first, a source
  // in the second. The ?x before the $ does not help, since only the last argument is asked for
  // its variables.
  for (const char* element : {"(count 3)", "(sum ?x $)"}) {
    Value agg = parse_find_elem(read(element));
    try {
      find_vars_impl(agg);
      // Reached only when nothing was thrown; without it a call that wrongly succeeds would pass.
      ADD_FAILURE() << element;
    } catch (const ProtocolError& e) {
      // The argument count tells the two cases apart: (count 3) has one argument and fails on
      // Constant, (sum ?x $) has two and fails on SrcVar.
      EXPECT_EQ(e.message(), std::string("No extension of protocol IFindVars found for type ") +
                                 (agg.get("args"_kw).count() == 1 ? "Constant." : "SrcVar."));
      // Unlike the parse errors, a protocol error carries no data map.
      EXPECT_TRUE(e.data().is_nil());
    }
  }
  // A variable can be an element of a find specification but is not a specification itself, so it
  // is refused just as nil is.
  for (const Value& v : {Value(), make_variable("?x"_sym)}) {
    try {
      find_elements(v);
      ADD_FAILURE();
    } catch (const ProtocolError& e) {
      EXPECT_EQ(e.message(),
                "No extension of protocol IFindElements found for type " + std::string(type_name(v)) + ".");
    }
  }

  EXPECT_TRUE(is_pull(parse_find_elem(read("(pull ?e [:a])"))));
  EXPECT_FALSE(is_pull(make_variable("?x"_sym)));
  EXPECT_FALSE(is_pull(Value()));
  // The tests go by the parsed type, not by name or shape: the symbol pull is no pull, and the map
  // with :fn and :args below is no aggregate.
  EXPECT_FALSE(is_pull("pull"_sym));
  EXPECT_TRUE(is_aggregate(parse_find_elem(read("(count ?x)"))));
  EXPECT_TRUE(is_aggregate(parse_find_elem(read("(aggregate ?f ?x)"))));
  EXPECT_FALSE(is_aggregate(parse_find_elem(read("(pull ?e [:a])"))));
  EXPECT_FALSE(is_aggregate(read("{:fn count :args [?x]}")));
  EXPECT_FALSE(is_aggregate(Value()));

  // Only symbols without a special meaning pass, with or without a namespace. Names starting with
  // ? or $, and the symbols % and _, give nil rather than an error.
  run_table(R"edn([[x #v x] [ns/x #v ns/x] [?x nil] [$ nil] [$x nil] [% nil] [_ nil] [:x nil]])edn",
            parse_plain_variable);
}

// A map query and a flat list or vector query end in the same record. Its parts here are, in
// order, find, with, return map, in and where.
TEST(ParserQuery, WholeQueries) {
  // Absent and empty sections differ. A missing :with stays nil while an empty one is an empty
  // vector, and a missing :in is worked out from the clauses while an empty one stays empty. A
  // missing :where becomes an empty vector, and the unknown key :limit is ignored.
  run_table(R"edn([
    [[:find ?e :where [?e :name ?n]]
     #bare #Query [#FindRel [[#v ?e]] nil nil
                   [#src [#BindScalar [#sv $] $]]
                   [#src [#Pattern [#DefaultSrc [] [#v ?e #c :name #v ?n]] [?e :name ?n]]]]]
    [(:find ?e :in $ ?x :where [?e :a ?x])
     #Query [#FindRel [[#v ?e]] nil nil [#BindScalar [#sv $] #BindScalar [#v ?x]]
             [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?x]]]]]
    [{:find [?e] :in [?e]}
     #Query [#FindRel [[#v ?e]] nil nil [#src [#BindScalar [#v ?e] ?e]] []]]
    [{:find [?e] :in [] :where [[(ground 1) ?e]]}
     #Query [#FindRel [[#v ?e]] nil nil [] [#FunctionExpr [#sym ground [#c 1] #BindScalar [#v ?e]]]]]
    [{:find [?e] :with [] :where [[?e :a]] :limit 3}
     #Query [#FindRel [[#v ?e]] [] nil [#BindScalar [#sv $]] [#Pattern [#DefaultSrc [] [#v ?e #c :a]]]]]
    [[:find ?x :where [(ground 1) ?x]]
     #Query [#FindRel [[#v ?x]] nil nil [] [#FunctionExpr [#sym ground [#c 1] #BindScalar [#v ?x]]]]]
    [[:find ?e ?x :with ?y :in $ % [?x ...] [[?y]] :where [?e :a ?x] (r ?e ?y)]
     #Query [#FindRel [[#v ?e #v ?x]] [#v ?y] nil
             [#BindScalar [#sv $] #src [#BindScalar [#RulesVar []] %] #BindColl [#BindScalar [#v ?x]]
              #BindColl [#BindTuple [[#BindScalar [#v ?y]]]]]
             [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?x]] #RuleExpr [#DefaultSrc [] #sym r [#v ?e #v ?y]]]]]
    [[:find ?e :in $ pattern :where [?e :a]]
     #Query [#FindRel [[#v ?e]] nil nil [#BindScalar [#sv $] #src [#BindScalar [#v pattern] pattern]]
             [#Pattern [#DefaultSrc [] [#v ?e #c :a]]]]]
  ])edn",
            parse_query);
}

// Without :in, the inputs are derived from the clauses: $ is added when some clause needs the
// default source, otherwise the list is empty.
TEST(ParserQuery, DefaultInputs) {
  auto in_of = [](const Value& q) { return parse_query(q).get("qin"_kw); };
  // The search goes into compound clauses, so the pattern inside the not brings in $. A ground
  // call or a predicate needs no source. A written :in is used as it stands.
  run_table(R"edn([
    [[:find ?x :where [(ground 1) ?x]] []]
    [[:find ?e :where [(ground 1) ?e] (not [?e :a])] [#BindScalar [#sv $]]]
    [[:find ?e :in $x :where [(ground 1) ?e] ($x or [?e :a])] [#BindScalar [#sv $x]]]
    [[:find ?e :where [(ground 1) ?e] [(f ?e)]] []]
  ])edn",
            in_of);
  // A named source on a rule call or compound clause needs the default input.
  for (const char* clauses : {"[($x r ?e)]", "[($x not [(f ?e)])]", "[($x or-join [?e] [(f ?e)])]"}) {
    SCOPED_TRACE(clauses);
    // The result is $ even though the clause names $x. The named source is not added as an input,
    // so a query using one has to list it in :in.
    EXPECT_TRUE(default_in(parse_clauses(read(clauses))) == read("[$]"));
  }
  // A $ passed as a function argument does not count, nor does a rule call without a source. This
  // is why validation refuses a get-else on $ when nothing else brings in the default input.
  EXPECT_TRUE(default_in(parse_clauses(read("[[(f $ ?e)] (r ?e)]"))) == Value::vector());
  // The three results differ: a bare source variable gives nil, a pattern without a source gives
  // the default source, and a rule call without one gives nil.
  EXPECT_TRUE(explicit_input(read("[#sv $x]")).is_nil());
  EXPECT_TRUE(explicit_input(parse_pattern(read("[?e :a]"))) == make_default_src());
  EXPECT_TRUE(explicit_input(parse_rule_expr(read("[r ?e]"))).is_nil());
}

TEST(ParserQuery, QueryToMap) {
  // Values are gathered under the latest keyword, and a repeated keyword adds to its earlier
  // values, so two :find sections give [?a ?b]. Values before the first keyword go under nil, and
  // a keyword without values leaves no entry. A nil or false item ends the scan: in [:find ?a
  // false ?b] the ?b is lost.
  run_table(R"edn([
    [[:find ?a :where [?a :x] :find ?b] {:find [?a ?b] :where [[?a :x]]}]
    [[?z :find ?a :limit 5 :where] {nil [?z] :find [?a] :limit [5]}]
    [[:find ?a :where [?a :x] nil [?a :y]] {:find [?a] :where [[?a :x]]}]
    [[:find ?a false ?b] {:find [?a]}]
    [(:find (count ?a)) {:find [(count ?a)]}]
    [[] {}]
  ])edn",
            query_to_map);
}

// The last three rows hold several bad sections at once and so pin the order of parsing: :where,
// :in and :with are each reported ahead of a bad :find, and :in ahead of :with.
TEST(ParserQuery, SectionErrors) {
  // The raw literal is closed around long messages so that they can be split over lines; a line
  // break inside it would become part of the expected text. A :where that is present but nil is
  // refused, unlike a missing one. For a bad item, :with reports its whole section, [?x 42], but
  // :in only the item, 42.
  run_table(R"edn([
    [#{:find} #err ["Query should be a vector or a map" {:error :parser/query :form #{:find}}]]
    [:find #err ["Query should be a vector or a map" {:error :parser/query :form :find}]]
    ["[:find ?e]" #err ["Query should be a vector or a map" {:error :parser/query :form "[:find ?e]"}]]
    [nil #err ["Query should be a vector or a map" {:error :parser/query :form nil}]]
    [{:find [?e] :where nil} #err ["Cannot parse :where clause, expected [clause+]" {:error :parser/where :form nil}]]
    [{:find [?e] :where :x} #err ["Cannot parse :where clause, expected [clause+]" {:error :parser/where :form :x}]]
    [{:find [?e] :in :x :where [[?e :a]]}
     #err [")edn"
            "Cannot parse :in clause, expected (src-var | % | plain-symbol | bind-scalar | bind-tuple | "
            "bind-coll | bind-rel)"
            R"edn(" {:error :parser/in :form :x}]]
    [[:find ?e :in $ 42 :where [?e :a]]
     #err [")edn"
            "Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
            R"edn("
           {:error :parser/binding :form 42}]]
    [[:find ?e :with ?x 42 :where [?e :a ?x]]
     #err ["Cannot parse :with clause, expected [ variable+ ]" {:error :parser/with :form [?x 42]}]]
    [{:find [?e] :with :x :where [[?e :a]]}
     #err ["Cannot parse :with clause, expected [ variable+ ]" {:error :parser/with :form :x}]]
    [[:find ?e :where [?e :a] foo]
     #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | rule-expr | "
            "not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn(" {:error :parser/where :form foo}]]
    [[:where [?e :a]]
     #err [")edn"
            "Cannot parse :find, expected: (find-rel | find-coll | find-tuple | find-scalar)"
            R"edn("
           {:error :parser/find :fragment nil}]]
    [[:find ?e ... :where [?e :a]]
     #err [")edn"
            "Cannot parse :find, expected: (find-rel | find-coll | find-tuple | find-scalar)"
            R"edn("
           {:error :parser/find :fragment [?e ...]}]]

    [[:find x :where foo]
     #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | rule-expr | "
            "not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn(" {:error :parser/where :form foo}]]
    [[:find x :in $ 42 :with 1 :where [?e :a]]
     #err [")edn"
            "Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
            R"edn("
           {:error :parser/binding :form 42}]]
    [[:find x :with 1 :where [?e :a]]
     #err ["Cannot parse :with clause, expected [ variable+ ]" {:error :parser/with :form [1]}]]
  ])edn",
            parse_query);
}

TEST(ParserQuery, ReturnMaps) {
  auto rm = [](const Value& q) { return parse_query(q).get("qreturn-map"_kw); };
  // The names become keywords for :keys, stay symbols for :syms and become strings for :strs, each
  // keeping its namespace. An unusable value such as 1, an empty vector or a lone keyword gives no
  // return map instead of an error, and a nil :keys lets :syms be used.
  run_table(R"edn([
    [[:find ?a :keys a :where [?a :x]] #bare #ReturnMap [:keys [:a]]]
    [[:find ?a ?b :keys a ns/b :where [?a :x ?b]] #ReturnMap [:keys [:a :ns/b]]]
    [[:find ?a ?b :syms a ns/b :where [?a :x ?b]] #ReturnMap [:syms [a ns/b]]]
    [[:find [?a ?b] :strs a ns/b :where [?a :x ?b]] #ReturnMap [:strs ["a" "ns/b"]]]
    [[:find ?a :keys 1 :where [?a :x]] nil]
    [{:find [?a] :keys [] :where [[?a :x]]} nil]
    [{:find [?a] :keys :a :where [[?a :x]]} nil]
    [{:find [?a] :keys nil :syms [a] :where [[?a :x]]} #ReturnMap [:syms [a]]]
  ])edn",
            rm);
  // The key is checked as well as the names, so a well-formed list under another key still gives
  // nil.
  EXPECT_TRUE(parse_return_map("other"_kw, read("[a]")).is_nil());
  EXPECT_TRUE(parse_return_map("keys"_kw, Value()).is_nil());
}

// The checks run on the parsed query, but the error carries the query as it was written under
// :form. The last two rows break two rules each and pin the order: unknown variables are reported
// before repeated inputs, and an overlap of :find and :with before repeats within :with.
TEST(ParserQuery, Validation) {
  // A variable inside not-join or or-join is known outside only if the join list names it. Return
  // map keys count as present even when unusable, so an empty :syms beside a false :strs is
  // already one too many. Repeats in :in are found inside bindings, as with ?x and [?x ...]. A
  // rule call is found at any depth shown, here in an or within a not, and the derived inputs do
  // not supply the % it needs.
  run_table(R"edn([
    [[:find ?x :where [?e :a ?v]]
     #err ["Query for unknown vars: [?x]" {:error :parser/query :form [:find ?x :where [?e :a ?v]] :vars #{#v ?x}}]]
    [[:find ?e :with ?z :where [?e :a ?v]]
     #err ["Query for unknown vars: [?z]" {:error :parser/query :form [:find ?e :with ?z :where [?e :a ?v]] :vars #{#v ?z}}]]
    [[:find ?e]
     #err ["Query for unknown vars: [?e]" {:error :parser/query :form [:find ?e] :vars #{#v ?e}}]]
    [[:find (pull ?e ?p) :where [?e :a]]
     #err ["Query for unknown vars: [?p]" {:error :parser/query :form [:find (pull ?e ?p) :where [?e :a]] :vars #{#v ?p}}]]
    [[:find (aggregate ?f ?e) :where [?e :a]]
     #err ["Query for unknown vars: [?f]" {:error :parser/query :form [:find (aggregate ?f ?e) :where [?e :a]] :vars #{#v ?f}}]]
    [[:find ?x :where (not-join [?e] [?e :a ?x])]
     #err ["Query for unknown vars: [?x]" {:error :parser/query :form [:find ?x :where (not-join [?e] [?e :a ?x])] :vars #{#v ?x}}]]
    [[:find ?x :where (or-join [?e] [?e :a ?x])]
     #err ["Query for unknown vars: [?x]" {:error :parser/query :form [:find ?x :where (or-join [?e] [?e :a ?x])] :vars #{#v ?x}}]]
    [[:find ?e ?v :with ?v :where [?e :a ?v]]
     #err [":find and :with should not use same variables: [?v]"
           {:error :parser/query :form [:find ?e ?v :with ?v :where [?e :a ?v]] :vars #{#v ?v}}]]
    [[:find ?e . :keys e :where [?e :a]]
     #err [":keys does not work with single-scalar :find" {:error :parser/query :form [:find ?e . :keys e :where [?e :a]]}]]
    [[:find [?e ...] :syms e :where [?e :a]]
     #err [":syms does not work with collection :find" {:error :parser/query :form [:find [?e ...] :syms e :where [?e :a]]}]]
    [[:find ?a ?b :keys a :where [?a :x ?b]]
     #err ["Count of :keys must match count of :find"
           {:error :parser/query :form [:find ?a ?b :keys a :where [?a :x ?b]] :return-map (:keys :a) :find [#v ?a #v ?b]}]]
    [[:find [?a ?b] :strs a :where [?a :x ?b]]
     #err ["Count of :strs must match count of :find"
           {:error :parser/query :form [:find [?a ?b] :strs a :where [?a :x ?b]] :return-map (:strs "a") :find [#v ?a #v ?b]}]]
    [[:find ?a :keys a :syms b :where [?a :x]]
     #err ["Only one of :keys/:syms/:strs must be present" {:error :parser/query :form [:find ?a :keys a :syms b :where [?a :x]]}]]
    [[:find ?a :keys 1 :syms b :where [?a :x]]
     #err ["Only one of :keys/:syms/:strs must be present" {:error :parser/query :form [:find ?a :keys 1 :syms b :where [?a :x]]}]]
    [{:find [?a] :syms [] :strs false :where [[?a :x]]}
     #err ["Only one of :keys/:syms/:strs must be present" {:error :parser/query :form {:find [?a] :syms [] :strs false :where [[?a :x]]}}]]
    [[:find ?e :in $ $ :where [?e :a]]
     #err ["Vars used in :in should be distinct" {:error :parser/query :form [:find ?e :in $ $ :where [?e :a]]}]]
    [[:find ?e :in $ % % :where [?e :a]]
     #err ["Vars used in :in should be distinct" {:error :parser/query :form [:find ?e :in $ % % :where [?e :a]]}]]
    [[:find ?e :in $ ?x [?x ...] :where [?e :a]]
     #err ["Vars used in :in should be distinct" {:error :parser/query :form [:find ?e :in $ ?x [?x ...] :where [?e :a]]}]]
    [[:find ?e :with ?a ?a :where [?e :a ?a]]
     #err ["Vars used in :with should be distinct" {:error :parser/query :form [:find ?e :with ?a ?a :where [?e :a ?a]]}]]
    [[:find ?e :in $ :where [$2 ?e :a]]
     #err ["Where uses unknown source vars: [$2]" {:error :parser/query :form [:find ?e :in $ :where [$2 ?e :a]] :vars #{#sv $2}}]]
    [[:find ?e :where [$2 ?e :a]]
     #err ["Where uses unknown source vars: [$2]" {:error :parser/query :form [:find ?e :where [$2 ?e :a]] :vars #{#sv $2}}]]
    [[:find ?v :where [(get-else $ ?e :a 0) ?v]]
     #err ["Where uses unknown source vars: [$]" {:error :parser/query :form [:find ?v :where [(get-else $ ?e :a 0) ?v]] :vars #{#sv $}}]]
    [[:find ?v :in ?e :where [(get-else $ ?e :a 0) ?v]]
     #err ["Where uses unknown source vars: [$]" {:error :parser/query :form [:find ?v :in ?e :where [(get-else $ ?e :a 0) ?v]] :vars #{#sv $}}]]
    [[:find ?e :in $ :where ($x not [?e :a])]
     #err ["Where uses unknown source vars: [$x]" {:error :parser/query :form [:find ?e :in $ :where ($x not [?e :a])] :vars #{#sv $x}}]]
    [[:find ?e :in $ :where (follows ?e ?x)]
     #err ["Missing rules var '%' in :in" {:error :parser/query :form [:find ?e :in $ :where (follows ?e ?x)]}]]
    [[:find ?e :where (follows ?e ?x)]
     #err ["Missing rules var '%' in :in" {:error :parser/query :form [:find ?e :where (follows ?e ?x)]}]]
    [[:find ?e :in $ :where [?e :a] (not (or (follows ?e ?x) [?e :b ?x]))]
     #err ["Missing rules var '%' in :in" {:error :parser/query :form [:find ?e :in $ :where [?e :a] (not (or (follows ?e ?x) [?e :b ?x]))]}]]
    [[:find ?x :in $ $ :where [?e :a]]
     #err ["Query for unknown vars: [?x]" {:error :parser/query :form [:find ?x :in $ $ :where [?e :a]] :vars #{#v ?x}}]]
    [[:find ?e ?v :with ?v ?v :where [?e :a ?v]]
     #err [":find and :with should not use same variables: [?v]"
           {:error :parser/query :form [:find ?e ?v :with ?v ?v :where [?e :a ?v]] :vars #{#v ?v}}]]
  ])edn",
            parse_query);
  // Queries that pass every check.
  for (const char* q :
       {"[:find ?x :in $ ?x :where [?e :a ?v]]", "[:find [?a ?b] :strs a b :where [?a :x ?b]]",
        "[:find ?e :in $1 $2 :where [$1 ?e :a] [$2 ?e :b]]", "[:find ?e :in $ % :where (follows ?e ?x)]",
        "[:find ?e ?n :keys e n :in $ :where [?e :a ?n]]", "[:find ?e :in $ ?f :where [?e :a] [(?f ?e)]]",
        "[:find ?e :where [?e :a] (not-join [?e] [?e :b ?z])]"}) {
    SCOPED_TRACE(q);
    // These sit close to the refused forms: ?x is known from :in alone, a tuple accepts a return
    // map when the counts agree, and ?z may stay local to the not-join because nothing outside
    // asks for it.
    EXPECT_NO_THROW(parse_query(read(q)));
  }
}

TEST(ParserQuery, UnknownVariablesAreAllNamed) {
  try {
    // Only ?c is bound by the clause. The missing names come from both sections, ?a and ?b from
    // :find and ?d from :with, and must arrive in one error.
    parse_query(read("[:find ?a ?b ?c :with ?d :where [?c :x]]"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.data().get("vars"_kw) == read("#{#v ?a #v ?b #v ?d}"));
    const std::string prefix = "Query for unknown vars: [";
    // This has to stop the test on failure, because the substring taken next relies on the prefix
    // being there.
    ASSERT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
    // The prefix ends with the opening bracket, so stepping back one character keeps it and the
    // rest reads as a whole vector of names.
    Value printed = read(e.message().substr(prefix.size() - 1));
    // Comparing as sets leaves the order of the names in the message open.
    EXPECT_TRUE(Value::set(std::vector<Value>(printed.items().begin(), printed.items().end())) == read("#{?a ?b ?d}"));
    // The set would hide a name printed twice, so the count is checked on the vector.
    EXPECT_EQ(printed.count(), 3u);
  }
}

}  // namespace parser_query_test
}  // namespace zorva::store::parser
