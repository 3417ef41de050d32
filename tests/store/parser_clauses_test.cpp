// Where clauses, compound clauses and rule sets, driven by EDN tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/parser.h"
#include "store/parser_test_support.h"

namespace zorva::store::parser {
namespace parser_clauses_test {

using testing::read;
using testing::run_table;

// Each row pairs a form with the record or error it must give. The first element, after an
// optional source, decides the kind: a plain symbol makes a rule call even in a vector, so
// [ancestor ?x ?y] is one while [?e foo ?v] is a pattern with the constant foo. Only a leading
// source symbol is taken as the source; in [$ $x % "s"] the later $x and % are constants. At this
// level (and ...) is an ordinary rule call whose vector argument is a constant. A rule call with
// no arguments is an error and does not fall back to a pattern.
TEST(ParserClauses, PatternsAndRuleCalls) {
  run_table(R"edn([
    [[?e :age ?a] #src [#Pattern [#DefaultSrc [] [#v ?e #c :age #v ?a]] [?e :age ?a]]]
    [[$x ?e :age] #src [#Pattern [#sv $x [#v ?e #c :age]] [$x ?e :age]]]
    [(?e :age ?a) #src [#Pattern [#DefaultSrc [] [#v ?e #c :age #v ?a]] (?e :age ?a)]]
    [[_ :age 42] #Pattern [#DefaultSrc [] [#Placeholder [] #c :age #c 42]]]
    [[?e foo ?v] #Pattern [#DefaultSrc [] [#v ?e #c foo #v ?v]]]
    [[?e :a ?v ?t true] #Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v #v ?t #c true]]]
    [[$ $x % "s"] #Pattern [#sv $ [#c $x #c % #c "s"]]]
    [(ancestor ?x ?y) #bare #RuleExpr [#DefaultSrc [] #sym ancestor [#v ?x #v ?y]]]
    [[ancestor ?x ?y] #RuleExpr [#DefaultSrc [] #sym ancestor [#v ?x #v ?y]]]
    [[$x ancestor ?x] #RuleExpr [#sv $x #sym ancestor [#v ?x]]]
    [[ancestor _ :k 42] #RuleExpr [#DefaultSrc [] #sym ancestor [#Placeholder [] #c :k #c 42]]]
    [(and [?e :a ?v]) #RuleExpr [#DefaultSrc [] #sym and [#c [?e :a ?v]]]]
    [[... ?x] #RuleExpr [#DefaultSrc [] #sym ... [#v ?x]]]
    [[ancestor] #err ["rule-expr requires at least one argument" {:error :parser/where :form [ancestor]}]]
    [[$x ancestor] #err ["rule-expr requires at least one argument" {:error :parser/where :form [$x ancestor]}]]
    [[] #err ["Pattern could not be empty" {:error :parser/where :form []}]]
    [() #err ["Pattern could not be empty" {:error :parser/where :form ()}]]
  ])edn",
            parse_clause);
}

// Must match the parser's message to the letter. The tables below spell the same text out again,
// because a constant cannot be spliced into their literals.
constexpr const char* kClauseError =
    "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | rule-expr | not-clause | "
    "not-join-clause | or-clause | or-join-clause)";

// The inputs cover a source with nothing after it, a bare symbol, a keyword, a map, nil, a string
// that merely looks like a clause, and a set.
TEST(ParserClauses, ClausesOfNoKind) {
  testing::expect_each_refused({"[$x]", "foo", ":k", "{:a 1}", "nil", "\"[?e :a]\"", "#{[?e :a]}"}, parse_clause,
                               kClauseError, "parser/where"_kw, "form"_kw);
}

// One element in the outer vector makes a predicate, two make a function call whose second element
// is the binding. The call itself may be a list or a vector, and its head a plain symbol or a
// variable. Among the arguments $ becomes a source variable, but _ is a constant here, unlike in
// patterns, where it is a placeholder. Binding errors carry just the binding as their form: for
// [(f ?x) 5] that is 5.
TEST(ParserClauses, PredicatesAndFunctionCalls) {
  run_table(R"edn([
    [[(f ?x 5)] #src [#Predicate [#sym f [#v ?x #c 5]] [(f ?x 5)]]]
    [[(f)] #Predicate [#sym f []]]
    [[(?f ?x)] #Predicate [#v ?f [#v ?x]]]
    [[[f ?x]] #src [#Predicate [#sym f [#v ?x]] [[f ?x]]]]
    [[(f $ ?x _)] #Predicate [#sym f [#sv $ #v ?x #c _]]]
    [[(f ?x) ?y] #src [#FunctionExpr [#sym f [#v ?x] #src [#BindScalar [#v ?y] ?y]] [(f ?x) ?y]]]
    [[(f ?x) [?a ?b]] #FunctionExpr [#sym f [#v ?x] #BindTuple [[#BindScalar [#v ?a] #BindScalar [#v ?b]]]]]
    [[(f ?x) [?a ...]] #FunctionExpr [#sym f [#v ?x] #BindColl [#BindScalar [#v ?a]]]]
    [[(f ?x) [[?a ?b]]] #FunctionExpr [#sym f [#v ?x] #BindColl [#BindTuple [[#BindScalar [#v ?a] #BindScalar [#v ?b]]]]]]
    [[(f ?x) _] #FunctionExpr [#sym f [#v ?x] #BindIgnore []]]
    [[[?f ?x] ?y] #FunctionExpr [#v ?f [#v ?x] #BindScalar [#v ?y]]]
    [[(f ?x) 5] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                      {:error :parser/binding :form 5}]]
    [[(f ?x) :k] #err ["Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)"
                       {:error :parser/binding :form :k}]]
    [[(f ?x) []] #err ["Tuple binding cannot be empty" {:error :parser/binding :form []}]]
  ])edn",
            parse_clause);
  // Shapes that are neither kind.
  for (const char* form : {"[($ ?x)]", "[(% ?x)]", "[(_ ?x)]", "[(:k ?x)]", "[()]", "[(f ?x) ?y ?z]", "[[(f ?x) ?y]]",
                           "[?e :name]", "[]", "x"}) {
    // Names the form in any failure below, since all the shapes share the same two expectations.
    SCOPED_TRACE(form);
    // Nil means that the form is not of this kind, which is different from a throw: [(f ?x) 5] has
    // the shape of a function call, so its bad binding is an error, while these forms are merely
    // passed over.
    EXPECT_TRUE(parse_pred(read(form)).is_nil());
    EXPECT_TRUE(parse_fn(read(form)).is_nil());
  }
}

// A plain or or not exposes the variables found inside it, in order of first appearance and
// without repeats, and the branches of an or need not agree: ?e ?v in one and ?e ?v ?w in another
// give ?e ?v ?w. The -join forms expose just their list, so (not (or-join [?e] ...)) yields ?e
// alone though ?x and ?y occur inside. An (and ...) is a group only as a direct branch of or
// without a source; under not, or written ($ and ...), it is a rule call and its vector arguments
// expose nothing. A repeated variable is kept by not-join.
TEST(ParserClauses, OrAndNot) {
  run_table(R"edn([
    [(or [?e :a ?v] [?e :b ?v])
     #src [#Or [#DefaultSrc [] #bare #RuleVars [nil [#v ?e #v ?v]]
                [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?v]]]]
           (or [?e :a ?v] [?e :b ?v])]]
    [($db or [?e :a ?v])
     #src [#Or [#sv $db #RuleVars [nil [#v ?e #v ?v]] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]
           ($db or [?e :a ?v])]]
    [[or [?e :a ?v]] #Or [#DefaultSrc [] #RuleVars [nil [#v ?e #v ?v]] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]]
    [(or (and [?e :a ?v] [?e :b ?w]) [?e :c ?v])
     #Or [#DefaultSrc [] #RuleVars [nil [#v ?e #v ?v #v ?w]]
          [#bare #And [[#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?w]]]]
           #Pattern [#DefaultSrc [] [#v ?e #c :c #v ?v]]]]]
    [(or ($ and [?e :a ?v]) [?e :b ?v])
     #Or [#DefaultSrc [] #RuleVars [nil [#v ?e #v ?v]]
          [#RuleExpr [#sv $ #sym and [#c [?e :a ?v]]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?v]]]]]
    [(or-join [?e] [?e :a ?v] [?e :b ?w])
     #src [#Or [#DefaultSrc [] #RuleVars [nil [#v ?e]]
                [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?w]]]]
           (or-join [?e] [?e :a ?v] [?e :b ?w])]]
    [(or-join [?x] [?e :a ?v]) #Or [#DefaultSrc [] #RuleVars [nil [#v ?x]] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]]
    [(or-join [[?e] ?v] [?e :a ?v]) #Or [#DefaultSrc [] #RuleVars [[#v ?e] [#v ?v]] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]]
    [($x or-join (?e) [?e :a]) #Or [#sv $x #RuleVars [nil [#v ?e]] [#Pattern [#DefaultSrc [] [#v ?e #c :a]]]]]
    [(not [?e :a ?v]) #src [#Not [#DefaultSrc [] [#v ?e #v ?v] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]
                            (not [?e :a ?v])]]
    [($x not [?e :a]) #Not [#sv $x [#v ?e] [#Pattern [#DefaultSrc [] [#v ?e #c :a]]]]]
    [(not (or-join [?e] [?e :a ?x] [?e :b ?y]))
     #Not [#DefaultSrc [] [#v ?e]
           [#Or [#DefaultSrc [] #RuleVars [nil [#v ?e]]
                 [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?x]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?y]]]]]]]
    [(not (or [?e :a ?x] [?e :b ?y]))
     #Not [#DefaultSrc [] [#v ?e #v ?x #v ?y]
           [#Or [#DefaultSrc [] #RuleVars [nil [#v ?e #v ?x #v ?y]]
                 [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?x]] #Pattern [#DefaultSrc [] [#v ?e #c :b #v ?y]]]]]]]
    [(not (and ?x [?e :a ?v])) #Not [#DefaultSrc [] [#v ?x] [#RuleExpr [#DefaultSrc [] #sym and [#v ?x #c [?e :a ?v]]]]]]
    [(not-join [?e] [?e :a ?v]) #src [#Not [#DefaultSrc [] [#v ?e] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]
                                      (not-join [?e] [?e :a ?v])]]
    [(not-join [?e ?e] [?e :a ?v]) #Not [#DefaultSrc [] [#v ?e #v ?e] [#Pattern [#DefaultSrc [] [#v ?e #c :a #v ?v]]]]]
    [(x/or [?e :a ?v]) #RuleExpr [#DefaultSrc [] #sym x/or [#c [?e :a ?v]]]]
  ])edn",
            parse_clause);
}

// The rows also fix which check comes first. or-join reads its variables before its clauses, so
// (or-join) fails on the variables with form nil. not-join parses its clauses first, so (not-join
// [?e 1] foo) reports foo, not the 1. (not (and [?e :a ?v])) has no join variables because the and
// is a rule call with a constant argument. Rows with the long clause message close the raw literal
// right after the opening EDN quote and reopen it right before the closing one; the adjacent
// literals join into one EDN string.
TEST(ParserClauses, MalformedOrAndNot) {
  run_table(R"edn([
    [(or) #err ["Cannot parse 'or' clause, expected [ src-var? 'or' clause+ ]" {:error :parser/where :form (or)}]]
    [($x or) #err ["Cannot parse 'or' clause, expected [ src-var? 'or' clause+ ]" {:error :parser/where :form ($x or)}]]
    [(or-join [?e]) #err ["Cannot parse 'or-join' clause, expected [ src-var? 'or-join' [variable+] clause+ ]"
                          {:error :parser/where :form (or-join [?e])}]]
    [(or-join) #err ["Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]"
                     {:error :parser/rule-vars :form nil}]]
    [(or-join [] [?e :a ?v]) #err ["Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]"
                                   {:error :parser/rule-vars :form []}]]
    [(or-join [?e ?e] [?e :a ?v]) #err ["Rule variables should be distinct" {:error :parser/rule-vars :form [?e ?e]}]]
    [(or-join [?e 1] [?e :a ?v]) #err ["Cannot parse var, expected symbol starting with ?, got: 1"
                                       {:error :parser/rule-var :form 1}]]
    [(or-join [?e] foo) #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | "
            "rule-expr | not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn("
                              {:error :parser/where :form foo}]]
    [(or [1 :a 2] [3 :b 4]) #err ["Join variables should not be empty" {:error :parser/where :form (or [1 :a 2] [3 :b 4])}]]
    [($x or [1 :a 2]) #err ["Join variables should not be empty" {:error :parser/where :form ($x or [1 :a 2])}]]
    [(or (and) [?e :a ?v]) #err ["Cannot parse 'and' clause, expected [ 'and' clause+ ]" {:error :parser/where :form (and)}]]
    [(or [and] [?e :a ?v]) #err ["Cannot parse 'and' clause, expected [ 'and' clause+ ]" {:error :parser/where :form [and]}]]
    [(or (and [?e :a] foo)) #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | "
            "rule-expr | not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn("
                                  {:error :parser/where :form foo}]]
    [(not) #err ["Cannot parse 'not' clause, expected [ src-var? 'not' clause+ ]" {:error :parser/where :form (not)}]]
    [(not (and [?e :a ?v])) #err ["Join variables should not be empty" {:error :parser/where :form (not (and [?e :a ?v]))}]]
    [(not [1 :a 2]) #err ["Join variables should not be empty" {:error :parser/where :form (not [1 :a 2])}]]
    [(not-join [] [?e :a ?v]) #err ["Join variables should not be empty" {:error :parser/where :form (not-join [] [?e :a ?v])}]]
    [(not-join [?e 1] [?e :a ?v]) #err ["Cannot parse 'not-join' clause, expected [ src-var? 'not-join' [variable+] clause+ ]"
                                        {:error :parser/where :form (not-join [?e 1] [?e :a ?v])}]]
    [(not-join ?e [?e :a ?v]) #err ["Cannot parse 'not-join' clause, expected [ src-var? 'not-join' [variable+] clause+ ]"
                                    {:error :parser/where :form (not-join ?e [?e :a ?v])}]]
    [(not-join [?e]) #err ["Cannot parse 'not-join' clause, expected [ src-var? 'not-join' [variable+] clause+ ]"
                           {:error :parser/where :form (not-join [?e])}]]
    [(not-join) #err ["Cannot parse 'not-join' clause, expected [ src-var? 'not-join' [variable+] clause+ ]"
                      {:error :parser/where :form (not-join)}]]
    [(not-join [?e 1] foo) #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | "
            "rule-expr | not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn("
                                 {:error :parser/where :form foo}]]
  ])edn",
            parse_clause);
}

// Input that is not a sequence gives nil, which is distinct from the empty vector that an empty
// list of clauses gives. A real list keeps the order of its clauses, whatever their kinds.
TEST(ParserClauses, ClauseLists) {
  EXPECT_TRUE(parse_clauses(read("{:a 1}")).is_nil());
  EXPECT_TRUE(parse_clauses(read("\"s\"")).is_nil());
  EXPECT_TRUE(parse_clauses(Value()).is_nil());
  EXPECT_TRUE(parse_clauses(read("[]")) == Value::vector());
  EXPECT_EQ(testing::mismatch(read(R"edn([#Predicate [#sym f []] #Pattern [#DefaultSrc [] [#v ?e]]
                                          #RuleExpr [#DefaultSrc [] #sym r [#v ?e]]])edn"),
                              parse_clauses(read("[[(f)] [?e] (r ?e)]"))),
            "");
}

// Input that is not a sequence of rules, such as nil, a string, a map or a set, gives no rules
// rather than an error. Branches with the same name are gathered into one rule in the order
// written, and equal branches are both kept. Rows with several names use #unordered, as the order
// of the rules themselves is not part of the contract. In a head, [?a] ?b splits required from
// free variables; an empty required list stays [] in the record, yet may be mixed with a branch
// that has none.
TEST(ParserRules, RuleSets) {
  run_table(R"edn([
    [[] []] [nil []] ["r" []] [{:a 1} []] [#{1} []]
    [[[(r ?a) [?a :k ?b]] [(r ?x) [?x :j ?y]]]
     [#bare #Rule [#sym r [#bare #RuleBranch [#bare #RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k #v ?b]]]]
                           #RuleBranch [#RuleVars [nil [#v ?x]] [#Pattern [#DefaultSrc [] [#v ?x #c :j #v ?y]]]]]]]]
    [[[(r ?a) [?a :k]] [(s ?a) [?a :j]] [(t ?a) (r ?a)]]
     #unordered [#Rule [#sym r [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]]]
                 #Rule [#sym s [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :j]]]]]]
                 #Rule [#sym t [#RuleBranch [#RuleVars [nil [#v ?a]] [#RuleExpr [#DefaultSrc [] #sym r [#v ?a]]]]]]]]
    [[[(r ?a) [?a :k]] [(r ?a) [?a :k]]]
     [#Rule [#sym r [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]
                     #RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]]]]]
    [(((r ?a) [?a :k]))
     [#Rule [#sym r [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]]]]]
    [[[[r ?a] [?a :k]]]
     [#Rule [#sym r [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]]]]]
    [[[(r [?a] ?b) [?a :k ?b]] [(r [?x] ?y) (or [?x :j ?y] (not [?y :z ?x]))]]
     [#Rule [#sym r [#RuleBranch [#RuleVars [[#v ?a] [#v ?b]] [#Pattern [#DefaultSrc [] [#v ?a #c :k #v ?b]]]]
                     #RuleBranch [#RuleVars [[#v ?x] [#v ?y]]
                                  [#Or [#DefaultSrc [] #RuleVars [nil [#v ?x #v ?y]]
                                        [#Pattern [#DefaultSrc [] [#v ?x #c :j #v ?y]]
                                         #Not [#DefaultSrc [] [#v ?y #v ?x] [#Pattern [#DefaultSrc [] [#v ?y #c :z #v ?x]]]]]]]]]]]]
    [[[(r [] ?b) [?b :k]] [(r ?b) [?b :j]]]
     [#Rule [#sym r [#RuleBranch [#RuleVars [[] [#v ?b]] [#Pattern [#DefaultSrc [] [#v ?b #c :k]]]]
                     #RuleBranch [#RuleVars [nil [#v ?b]] [#Pattern [#DefaultSrc [] [#v ?b #c :j]]]]]]]]
    [[[(r [?a ?b]) [?a :k ?b]]]
     [#Rule [#sym r [#RuleBranch [#RuleVars [[#v ?a #v ?b] nil] [#Pattern [#DefaultSrc [] [#v ?a #c :k #v ?b]]]]]]]]
  ])edn",
            parse_rules);
}

// One bad rule fails the whole set, even after good ones. The variables of a head are whatever
// follows its name, so (r) reports nil and (r []) reports ([]). Arity compares the required and
// free counts separately: (?a ?b) is 0 and 2, ([?a] ?b) is 1 and 1, so they clash although both
// have two variables. With several clashes the first one met is reported against the first branch,
// here (?e) before ([?f]). A namespace makes a different name, so r and ns/r may differ in arity.
TEST(ParserRules, MalformedRules) {
  run_table(R"edn([
    [[[(r ?a)]] #err ["Rule branch should have clauses" {:error :parser/rule :form [(r ?a)]}]]
    [[[(r) [?a :k ?b]]] #err ["Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]"
                              {:error :parser/rule-vars :form nil}]]
    [[[(r []) [?a :k ?b]]] #err ["Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]"
                                 {:error :parser/rule-vars :form ([])}]]
    [[[(r ?a ?a) [?a :k]]] #err ["Rule variables should be distinct" {:error :parser/rule-vars :form (?a ?a)}]]
    [[[(r [?a] ?a) [?a :k]]] #err ["Rule variables should be distinct" {:error :parser/rule-vars :form ([?a] ?a)}]]
    [[[(r [?a ?a]) [?a :k]]] #err ["Rule variables should be distinct" {:error :parser/rule-vars :form ([?a ?a])}]]
    [[[(r ?a :k) [?a :k]]] #err ["Cannot parse var, expected symbol starting with ?, got: :k"
                                 {:error :parser/rule-var :form :k}]]
    [[[(r ?a [?b]) [?a :k]]] #err ["Cannot parse var, expected symbol starting with ?, got: [?b]"
                                   {:error :parser/rule-var :form [?b]}]]
    [[[(r [?a x] ?b) [?a :k]]] #err ["Cannot parse var, expected symbol starting with ?, got: x"
                                     {:error :parser/rule-var :form x}]]
    [[[(?r ?a) [?a :k]]] #err ["Cannot parse rule name, expected plain-symbol" {:error :parser/rule :form [(?r ?a) [?a :k]]}]]
    [[[(_ ?a) [?a :k]]] #err ["Cannot parse rule name, expected plain-symbol" {:error :parser/rule :form [(_ ?a) [?a :k]]}]]
    [[[(% ?a) [?a :k]]] #err ["Cannot parse rule name, expected plain-symbol" {:error :parser/rule :form [(% ?a) [?a :k]]}]]
    [[[("r" ?a) [?a :k]]] #err ["Cannot parse rule name, expected plain-symbol" {:error :parser/rule :form [("r" ?a) [?a :k]]}]]
    [[[[] [?a :k]]] #err ["Cannot parse rule name, expected plain-symbol" {:error :parser/rule :form [[] [?a :k]]}]]
    [[[r [?a :k ?b]]] #err ["Cannot parse rule head, expected [rule-name rule-vars], got: r"
                            {:error :parser/rule :form [r [?a :k ?b]]}]]
    [[[]] #err ["Cannot parse rule head, expected [rule-name rule-vars], got: nil" {:error :parser/rule :form []}]]
    [[["r" [?a :k]]] #err ["Cannot parse rule head, expected [rule-name rule-vars], got: \"r\""
                           {:error :parser/rule :form ["r" [?a :k]]}]]
    [[{:a 1}] #err ["Cannot parse rule, expected [rule-head clause+]" {:error :parser/rule :form {:a 1}}]]
    [[r] #err ["Cannot parse rule, expected [rule-head clause+]" {:error :parser/rule :form r}]]
    [[nil] #err ["Cannot parse rule, expected [rule-head clause+]" {:error :parser/rule :form nil}]]
    [[[(r ?a) [?a :k]] [(bad) [?a :k]]] #err ["Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]"
                                              {:error :parser/rule-vars :form nil}]]
    [[[(r ?a) foo]] #err [")edn"
            "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | "
            "rule-expr | not-clause | not-join-clause | or-clause | or-join-clause)"
            R"edn("
                          {:error :parser/where :form foo}]]
    [[[(r ?a) (not [1 :a 2])]] #err ["Join variables should not be empty" {:error :parser/where :form (not [1 :a 2])}]]
    [[[(r ?a ?b) [?a :k ?b]] [(r [?a] ?b) [?a :k ?b]]]
     #err ["Arity mismatch for rule 'r': (?a ?b) vs. ([?a] ?b)" {:error :parser/rule :rule #sym r}]]
    [[[(r ?a ?b) [?a :k ?b]] [(r ?c ?d) [?c :k ?d]] [(r ?e) [?e :k]] [(r [?f]) [?f :k]]]
     #err ["Arity mismatch for rule 'r': (?a ?b) vs. (?e)" {:error :parser/rule :rule #sym r}]]
    [[[(r [?a ?b]) [?a :k ?b]] [(r [] ?b) [?b :k]]]
     #err ["Arity mismatch for rule 'r': ([?a ?b]) vs. ([] ?b)" {:error :parser/rule :rule #sym r}]]
    [[[(r ?a) [?a :k]] [(ns/r ?a ?b) [?a :k ?b]]]
     #unordered [#Rule [#sym r [#RuleBranch [#RuleVars [nil [#v ?a]] [#Pattern [#DefaultSrc [] [#v ?a #c :k]]]]]]
                 #Rule [#sym ns/r [#RuleBranch [#RuleVars [nil [#v ?a #v ?b]] [#Pattern [#DefaultSrc [] [#v ?a #c :k #v ?b]]]]]]]]
  ])edn",
            parse_rules);
}

TEST(ParserRules, DistinctAndArityHelpers) {
  EXPECT_TRUE(is_distinct(read("[]")));
  EXPECT_TRUE(is_distinct(Value()));
  EXPECT_TRUE(is_distinct(read("[1]")));
  EXPECT_FALSE(is_distinct(read("[1 2 1]")));
  // Numbers are compared by value across types, so 1 and 1.0 count as a repeat.
  EXPECT_FALSE(is_distinct(read("[1 1.0]")));
  EXPECT_FALSE(is_distinct(read("[#v ?a #v ?a]")));
  EXPECT_TRUE(rule_vars_arity(make_rule_vars(Value(), read("[#v ?a #v ?b]"))) == read("[0 2]"));
  // The pair is the required count, then the free count. A nil part and an empty one both count as
  // 0, which is why heads (r [] ?b) and (r ?b) can belong to one rule.
  EXPECT_TRUE(rule_vars_arity(make_rule_vars(read("[]"), read("[#v ?b]"))) == read("[0 1]"));
  // The empty required list stays visible in the flattened form, the same text that the arity
  // message shows for such a head.
  EXPECT_EQ(to_edn(flatten_rule_vars(make_rule_vars(read("[]"), read("[#v ?b]")))), "([] ?b)");
}

// Random where clauses, nested to a few levels, built together with the
// records they must parse to and the variables they expose to the clause
// around them.
class ClauseGenerator {
 public:
  explicit ClauseGenerator(unsigned seed) : rng_(seed) {}

  struct Clause {
    // The clause as a query would write it, without the records' metadata.
    Value form;
    // The record that parse_clause must return for form, with source forms attached where the
    // parser attaches them.
    Value expected;
    std::vector<Value> vars;  // as collect_vars reports them, repeats kept
  };

  Clause clause(int depth) {
    // At depth 0 only the four simple kinds can be drawn, which ends the recursion. Above that,
    // four of the nine outcomes nest further, and the ninth falls to default and gives one more
    // pattern. body and branches pass depth - 1, so clause(3) holds at most three compounds inside
    // one another.
    switch (pick(depth > 0 ? 9 : 4)) {
      case 0:
        return pattern();
      case 1:
        return predicate();
      case 2:
        return function();
      case 3:
        return rule_call();
      case 4:
        return compound(depth, false, false);
      case 5:
        return compound(depth, false, true);
      case 6:
        return compound(depth, true, false);
      case 7:
        return compound(depth, true, true);
      default:
        return pattern();
    }
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least 1. Each call advances the shared engine;
  // adding, removing or reordering calls changes all the clauses that a given seed produces from
  // there on.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Six names are few enough that clauses often share variables, which puts the removal of repeats
  // to work.
  Value variable_symbol() { return Value::symbol("?v" + std::to_string(pick(6))); }

  // An element of a data pattern or rule call, with its record; appends a
  // variable to vars.
  Value pattern_el(std::vector<Value>& forms, std::vector<Value>& vars) {
    // The four cases are equally likely. Each pushes exactly one form and returns its record, and
    // just the first touches vars, since placeholders and constants expose nothing.
    switch (pick(4)) {
      case 0: {
        Value s = variable_symbol();
        forms.push_back(s);
        vars.push_back(make_variable(s));
        return vars.back();
      }
      case 1:
        forms.push_back("_"_sym);
        return make_placeholder();
      case 2:
        forms.push_back("k/a"_kw);
        return make_constant("k/a"_kw);
      default:
        forms.push_back(Value(pick(100)));
        return make_constant(forms.back());
    }
  }

  // An optional leading source variable.
  Value source(std::vector<Value>& forms) {
    // Two times in three no source is written and the record gets the default one. Otherwise the
    // symbol goes into forms, so this has to run before the caller adds anything else.
    if (pick(3)) return make_default_src();
    Value s = Value::symbol(pick(2) ? "$" : "$db");
    forms.push_back(s);
    return make_src_var(s);
  }

  // Terms after a head; the first is always a variable so that every simple
  // clause exposes one.
  Value terms(std::vector<Value>& forms, std::vector<Value>& vars) {
    // Without a sure variable, a not or or around clauses made of constants would be refused with
    // "Join variables should not be empty", as (not [1 :a 2]) is.
    Value first = variable_symbol();
    forms.push_back(first);
    vars.push_back(make_variable(first));
    std::vector<Value> els{vars.back()};
    // Adds up to two more elements, so a clause has one to three terms. Elements, forms and vars
    // grow in step, which keeps the variables in reading order.
    for (int n = pick(3); n > 0; --n) els.push_back(pattern_el(forms, vars));
    return Value::vector(std::move(els));
  }

  Clause pattern() {
    std::vector<Value> forms;
    std::vector<Value> vars;
    Value src = source(forms);
    // Has to follow source(), as both append to forms and the source must come first in the
    // finished vector.
    Value els = terms(forms, vars);
    Value form = Value::vector(forms);
    return {form, with_source(make_pattern(src, els), form), vars};
  }

  Clause rule_call() {
    std::vector<Value> forms;
    std::vector<Value> vars;
    Value src = source(forms);
    forms.push_back("rule"_sym);
    Value args = terms(forms, vars);
    // The record is returned without a source form, unlike those of the other simple clauses; the
    // #bare row for (ancestor ?x ?y) marks the same thing.
    return {Value::list(forms), make_rule_expr(src, make_plain_symbol("rule"_sym), args), vars};
  }

  // (f args...), the first argument a variable.
  Value call(std::vector<Value>& vars, Value& args) {
    std::vector<Value> forms{"f"_sym};
    std::vector<Value> records;
    // Runs with n from at most 2 down to 0, which gives one to three arguments.
    for (int n = pick(3); n >= 0; --n) {
      // The test on records keeps a source symbol out of the first place, so the call has at least
      // one variable. A source argument is recorded but adds nothing to vars.
      if (pick(4) == 0 && !records.empty()) {
        forms.push_back("$"_sym);
        records.push_back(make_src_var("$"_sym));
      } else {
        Value s = variable_symbol();
        forms.push_back(s);
        records.push_back(make_variable(s));
        vars.push_back(records.back());
      }
    }
    args = Value::vector(std::move(records));
    return Value::list(std::move(forms));
  }

  Clause predicate() {
    std::vector<Value> vars;
    Value args;
    Value c = call(vars, args);
    // The call is wrapped in a vector of its own; without that wrapper it would be a list starting
    // with a plain symbol, which is a rule call.
    Value form = Value::vector({c});
    return {form, with_source(make_predicate(make_plain_symbol("f"_sym), args), form), vars};
  }

  Clause function() {
    std::vector<Value> vars;
    Value args;
    Value c = call(vars, args);
    Value out = variable_symbol();
    // The output variable comes after the arguments, the order in which collect_vars reports them.
    // It may repeat an argument, as in [(f ?v1) ?v1], and then stands in vars twice.
    vars.push_back(make_variable(out));
    Value form = Value::vector({c, out});
    // The binding carries its own source form, the bare output symbol, besides the one that the
    // whole clause carries.
    Value binding = with_source(make_bind_scalar(make_variable(out)), out);
    return {form, with_source(make_function_expr(make_plain_symbol("f"_sym), args, binding), form), vars};
  }

  // One to three clauses; their records and all their variables in order.
  void body(int depth, std::vector<Value>& forms, std::vector<Value>& records, std::vector<Value>& vars) {
    // Makes at least one clause, since not and and both refuse an empty body.
    for (int n = pick(3); n >= 0; --n) {
      // depth is at least 1 here, because compounds are drawn only above depth 0; the nested call
      // may therefore reach 0 but does not go below it.
      Clause c = clause(depth - 1);
      forms.push_back(c.form);
      records.push_back(c.expected);
      vars.insert(vars.end(), c.vars.begin(), c.vars.end());
    }
  }

  // Distinct join variables, as written.
  Value join_list(std::vector<Value>& vars) {
    std::vector<Value> syms;
    for (int i = 0, n = 1 + pick(3); i < n; ++i) {
      // Numbering by position keeps the names distinct, which or-join insists on. The ?j names
      // also differ from the ?v names of the simple clauses, so an inner variable that leaked
      // through a join would show up in the comparison.
      Value s = Value::symbol("?j" + std::to_string(i));
      syms.push_back(s);
      vars.push_back(make_variable(s));
    }
    return Value::vector(std::move(syms));
  }

  static std::vector<Value> distinct(const std::vector<Value>& xs) {
    std::vector<Value> out;
    // Keeps the first occurrence and its place, the order the parser gives to exposed variables:
    // ?v3 ?v1 ?v3 becomes ?v3 ?v1. The linear search needs nothing but equality, and the lists are
    // short.
    for (const Value& x : xs)
      if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
  }

  // A branch: an and of clauses, or one clause.
  void branches(int depth, std::vector<Value>& forms, std::vector<Value>& records, std::vector<Value>& vars) {
    // One or two branches; a single one is allowed, as in (or [?e :a ?v]).
    for (int n = pick(2); n >= 0; --n) {
      if (pick(3) == 0) {
        // Starts with the head symbol so that body can append the clauses behind it. The records
        // go to a separate vector because the head has none.
        std::vector<Value> and_forms{"and"_sym};
        std::vector<Value> and_records;
        // vars is passed straight through: an and does not hide or merge variables, so they join
        // those of the other branches.
        body(depth, and_forms, and_records, vars);
        forms.push_back(Value::list(and_forms));
        // No source form is attached to the and record, in keeping with the #bare #And row of the
        // table.
        records.push_back(make_and(Value::vector(and_records)));
      } else {
        Clause c = clause(depth - 1);
        forms.push_back(c.form);
        records.push_back(c.expected);
        vars.insert(vars.end(), c.vars.begin(), c.vars.end());
      }
    }
  }

  // (src? not clause+), (src? not-join [?j+] clause+), or likewise or and
  // or-join with branches.
  Clause compound(int depth, bool is_or, bool join) {
    std::vector<Value> forms;
    Value src = source(forms);
    // Builds one of four heads: or, or-join, not, not-join.
    forms.push_back(Value::symbol(std::string(is_or ? "or" : "not") + (join ? "-join" : "")));
    std::vector<Value> joins;
    // The list must stand between the head and the clauses. Its variables go to joins, apart from
    // those of the body, so that one set or the other can be exposed below.
    if (join) forms.push_back(join_list(joins));
    std::vector<Value> records;
    std::vector<Value> inner;
    // Groups are made just for or. Inside a not, the parser would read (and ...) as a rule call,
    // and an And record would be the wrong expectation.
    if (is_or)
      branches(depth, forms, records, inner);
    else
      body(depth, forms, records, inner);
    const Value form = Value::list(forms);
    // With a join the inner variables are dropped and the list alone is seen from outside;
    // otherwise they are passed on without repeats. An enclosing compound receives this result, so
    // hiding carries through the levels.
    std::vector<Value> exposed = join ? joins : distinct(inner);
    // An or keeps its variables in a rule-vars record with nil for the required part, while a not
    // takes the plain vector.
    Value record = is_or ? make_or(src, make_rule_vars(Value(), Value::vector(exposed)), Value::vector(records))
                         : make_not(src, Value::vector(exposed), Value::vector(records));
    return {form, with_source(record, form), exposed};
  }

  // The single source of chance, so the seed fixes the whole series of clauses. The distribution's
  // results are left to the standard library, so another library may give different clauses for
  // the same seed.
  std::mt19937 rng_;
};

// Replays with --gtest_shuffle --gtest_random_seed=<the seed in the trace>.
TEST(ParserClauses, RandomNestedClausesParseToTheirRecords) {
  // GoogleTest gives 0 here unless shuffling is on, so a plain run repeats the same clauses and a
  // shuffled one explores others.
  const int seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  ClauseGenerator gen(static_cast<unsigned>(seed));
  for (int i = 0; i < 300; ++i) {
    // All rounds draw from one generator, so clause i depends on those before it; to reach it
    // again, the loop has to start from the beginning.
    ClauseGenerator::Clause c = gen.clause(3);
    // The text round trip makes the parser see exactly what a reader gives.
    Value form = read(to_edn(c.form));
    // Prints the clause text next to the seed on failure, so the form can be tried on its own.
    SCOPED_TRACE(to_edn(form));
    Value got = parse_clause(form);
    // Compares the records including the nested ones; an empty string means no difference, and
    // otherwise the text tells where they part.
    EXPECT_EQ(testing::mismatch(c.expected, got), "");
    EXPECT_EQ(testing::metadata_fault(got), "");
    // Checks the variables separately from the record: a simple clause must report repeats, such
    // as ?v2 twice in [?v2 :k/a ?v2], while a compound reports just what it exposes.
    EXPECT_TRUE(collect_vars(got) == Value::vector(c.vars)) << to_edn(collect_vars(got));
  }
}

}  // namespace parser_clauses_test
}  // namespace zorva::store::parser
