// Spans query.cpp, parser.cpp, parser_clauses.cpp, parser_bindings.cpp, pull_parser.cpp, pull_api.cpp and
// query_rules.cpp. Queries, rules, bindings and pull patterns nested as deep as the EDN reader lets outside input nest:
// the parsers, the rule expander and the engine that walk them end in a result or in the store's own error, on the
// smallest stack a thread of the app has.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/edn.h"
#include "query_fixture.h"
#include "store/pull_api.h"
#include "store/query.h"
#include "store_test_util.h"
#include "support/deep_input.h"

namespace zorva::store::query {
namespace query_depth_test {

using store_test::read;

// The largest n for which make(n) still reads (the reader's depth limit is what stops it).
template <class Make>
std::size_t deepest(Make make) {
  std::size_t lo = 0, hi = edn::kDefaultMaxDepth + 1;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    try {
      edn::read(make(mid));
      lo = mid;
    } catch (const ParseError&) {
      hi = mid;
    }
  }
  return lo;
}

Value chain_db() {
  static const Value d =
      query_test::make_db("{:n/next {:db/valueType :db.type/ref}}", "[[1 :n/next 2] [2 :n/next 3] [3 :n/name \"c\"]]")
          .make_immortal();
  return d;
}

// The query at the front of the text, its inputs after it: {:q query :args [input ...]}.
struct Shape {
  const char* name;
  std::string (*make)(std::size_t n);
};

const Shape kShapes[] = {
    {"nested not",
     [](std::size_t n) {
       return "{:q [:find ?e :where [?e :n/next] " + ::zorva::test::repeated("(not ", n) + "[?e :n/next 3]" +
              ::zorva::test::repeated(")", n) + "]}";
     }},
    {"nested or and",
     [](std::size_t n) {
       return "{:q [:find ?e :where " + ::zorva::test::repeated("(or [?e :n/name] (and ", n) + "[?e :n/next]" +
              ::zorva::test::repeated("))", n) + "]}";
     }},
    {"nested or-join",
     [](std::size_t n) {
       return "{:q [:find ?e :where " + ::zorva::test::repeated("(or-join [?e] ", n) + "[?e :n/next]" +
              ::zorva::test::repeated(")", n) + "]}";
     }},
    {"nested not-join",
     [](std::size_t n) {
       return "{:q [:find ?e :where [?e :n/next] " + ::zorva::test::repeated("(not-join [?e] ", n) + "[?e :n/next 3]" +
              ::zorva::test::repeated(")", n) + "]}";
     }},
    {"nested constants",
     [](std::size_t n) {
       return "{:q [:find ?x :where [(identity " + ::zorva::test::repeated("[", n) + "1" +
              ::zorva::test::repeated("]", n) + ") ?x]]}";
     }},
    {"nested predicate arguments",
     [](std::size_t n) {
       return "{:q [:find ?e :where [?e :n/next ?x] [(not= ?x " + ::zorva::test::repeated("[", n) + "1" +
              ::zorva::test::repeated("]", n) + ")]]}";
     }},
    {"nested tuple bindings",
     [](std::size_t n) {
       return "{:q [:find ?x :in " + ::zorva::test::repeated("[", n) + "?x" + ::zorva::test::repeated("]", n) +
              "] :args [" + ::zorva::test::repeated("[", n) + "1" + ::zorva::test::repeated("]", n) + "]}";
     }},
    {"nested collection bindings",
     [](std::size_t n) {
       return "{:q [:find ?x :in " + ::zorva::test::repeated("[", n) + "?x ..." + ::zorva::test::repeated("]", n) +
              "] :args [" + ::zorva::test::repeated("[", n) + "1" + ::zorva::test::repeated("]", n) + "]}";
     }},
    {"a deep input returned",
     [](std::size_t n) {
       return "{:q [:find ?x :in ?x] :args [" + ::zorva::test::repeated("[", n) + "1" +
              ::zorva::test::repeated("]", n) + "]}";
     }},
    {"nested rule bodies",
     [](std::size_t n) {
       return "{:q [:find ?e :in $ % :where (r ?e)] :args [[[(r ?e) [?e :n/next] " +
              ::zorva::test::repeated("(not ", n) + "[?e :n/next 3]" + ::zorva::test::repeated(")", n) + "]]]}";
     }},
    {"a nested pull in :find",
     [](std::size_t n) {
       return "{:q [:find (pull ?e " + ::zorva::test::repeated("[{:n/next ", n) + "[:n/name]" +
              ::zorva::test::repeated("}]", n) + ") :where [?e :n/next]]}";
     }},
};

template <class F>
void expect_result_or_own_error(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

TEST(QueryDepthTest, QueriesAsDeepAsTheReaderAllowsEndOnTheSmallestThreadStack) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const std::size_t n = deepest(shape.make);
    ASSERT_GT(n, edn::kDefaultMaxDepth / 4);
    const Value input = edn::read(shape.make(n));
    std::vector<Value> inputs{chain_db()};
    for (const Value& arg : input.get("args"_kw).items()) inputs.push_back(arg);
    ::zorva::test::run_with_stack(::zorva::test::kSmallestThreadStackBytes, [&] {
      expect_result_or_own_error([&] { (void)edn::print(q(input.get("q"_kw), inputs)); });
    });
  }
}

// Every compound clause is a solve inside the one around it; past kMaxNestedSolves the query
// raises instead of going deeper on the native stack.
TEST(QueryDepthTest, CompoundClausesNestAtNAndNPlusOne) {
  const auto nested_not = [](std::size_t n) {
    return read("[:find ?e :where [?e :n/next] " + ::zorva::test::repeated("(not ", n) + "[?e :n/next 3]" +
                ::zorva::test::repeated(")", n) + "]");
  };
  const std::size_t n = static_cast<std::size_t>(kMaxNestedSolves);
  // An even number of nots removes what the innermost pattern finds: entity 2.
  EXPECT_EQ(q(nested_not(n), {chain_db()}), read("#{[2]}"));
  auto caught = store_test::catch_error([&] { q(nested_not(n + 1), {chain_db()}); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(
      caught->message.rfind("Clauses nested deeper than " + std::to_string(n) + " levels: (not [?e :n/next 3])", 0), 0u)
      << caught->message.substr(0, 200);
  EXPECT_EQ(caught->data.get("error"_kw), "query/where"_kw);
}

TEST(QueryDepthTest, PullPatternsAsDeepAsTheReaderAllowsEndOnTheSmallestThreadStack) {
  const auto make = [](std::size_t n) {
    return ::zorva::test::repeated("[:n/name {:n/next ", n) + "[:n/name]" + ::zorva::test::repeated("}]", n);
  };
  const Value pattern = edn::read(make(deepest(make)));
  ::zorva::test::run_with_stack(::zorva::test::kSmallestThreadStackBytes, [&] {
    const Value pulled = pull_api::pull(chain_db(), pattern, Value(1));
    EXPECT_EQ(pulled, edn::read("{:n/next {:n/next {:n/name \"c\"}}}"));
  });
}

}  // namespace query_depth_test
}  // namespace zorva::store::query
