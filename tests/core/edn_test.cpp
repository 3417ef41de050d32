#include "core/edn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "core/record.h"
#include "core/regex.h"
#include "core/text.h"
#include "support/deep_input.h"
#include "support/value_printing.h"

namespace zorva {

namespace edn_test {

Value rd(std::string_view s) { return edn::read(s); }

// A document with every readable kind.
const char* const kDocument =
    R"({:nil nil, :bools [true false], :ints [0 -1 42 9223372036854775807 -9223372036854775808],
 :doubles [1.5 -5.0 0.001 1.0e-300 ##Inf ##-Inf], "text" "tab\t nl\n quote\" bs\\ é 😀",
 :kw/ns :a/b, sym ?e, :query [?e $ $db _ % ... . <= != a/b], :uuid #uuid "f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
 :inst #inst "2024-03-01T12:30:05.123456Z", :list (1 (2 (3))), :set #{1 "a" :b [1 2]},
 {:map "key"} [], :bytes #zorva/bytes "AAEC/w=="})";

TEST(EdnRoundTrip, EveryReadableKindPrintsAndReadsBack) {
  Value v = rd(kDocument);
  const std::string printed = edn::print(v);
  Value again = rd(printed);
  EXPECT_EQ(again, v);
  EXPECT_EQ(edn::print(again), printed);

  const std::vector<Value> values = {
      Value(),
      true,
      std::numeric_limits<std::int64_t>::min(),
      -0.0,
      0.1,
      1e21,
      123456789.125,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::infinity(),
      Value("\x01\x1f control and \"quotes\""),
      Value::keyword("a.b", "c-d?"),
      Value::symbol("..."),
      Value::symbol("/"),
      Value(Uuid::random_v4()),
      Value(Instant{-1}),
      Value(Instant{253402300799999999}),
      Value(Instant{std::numeric_limits<std::int64_t>::max()}),
      Value(Instant{std::numeric_limits<std::int64_t>::min()}),
      Value::bytes(std::vector<std::uint8_t>{0, 255, 7}),
      Value::vector({Value::list(), Value::set(), Value::map()}),
  };
  for (const Value& x : values) {
    SCOPED_TRACE(edn::print(x));
    Value back = rd(edn::print(x));
    EXPECT_EQ(back, x);
    EXPECT_EQ(back.kind(), x.kind());
  }
  Value nan = rd(edn::print(Value(std::nan(""))));
  EXPECT_TRUE(nan.is_double() && std::isnan(nan.as_double()));
}

TEST(EdnPrint, Forms) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {-5.0, "-5.0"},
      {1e21, "1.0e+21"},
      {0.5, "0.5"},
      {std::numeric_limits<double>::infinity(), "##Inf"},
      {-std::numeric_limits<double>::infinity(), "##-Inf"},
      {std::nan(""), "##NaN"},
      {Value(Instant{1709296205123456}), "#inst \"2024-03-01T12:30:05.123456Z\""},
      {Value(Instant{0}), "#inst \"1970-01-01T00:00:00.000000Z\""},
      {Value::set({1, 2}), "#{1 2}"},
      {Value::map({{"a"_kw, Value::list({1, Value("s")})}}), "{:a (1 \"s\")}"},
      {Value("line\nnext"), "\"line\\nnext\""},
      {make_regex("a\"b"), "#\"a\\\"b\""},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(edn::print(v), text);
}

TEST(EdnRead, Scalars) {
  EXPECT_EQ(rd("42N"), Value(42));
  EXPECT_EQ(rd("+7"), Value(7));
  EXPECT_TRUE(rd("1.5M").is_double());
  EXPECT_TRUE(rd("1e3").is_double());
  EXPECT_EQ(rd("\\a"), Value("a"));
  EXPECT_EQ(rd("\\newline"), Value("\n"));
  EXPECT_EQ(rd("\\u00e9"), Value("é"));
  EXPECT_EQ(rd("[\\( \\)]"), Value::vector({Value("("), Value(")")}));
  EXPECT_EQ(rd("\"\\ud83d\\ude00\""), Value("😀"));
  EXPECT_EQ(rd("#inst \"2024-03-01T13:30:05+01:00\""), Value(Instant{1709296205000000}));
  EXPECT_EQ(rd("#inst \"2024\""), rd("#inst \"2024-01-01T00:00:00Z\""));
  EXPECT_EQ(rd("[1 #_ 2 #_[3 4] 5 ; comment\n ,,, 6]"), Value::vector({1, 5, 6}));
  EXPECT_EQ(rd("[#_1]"), Value::vector());
  const Value q = rd("[?e $ $db _ % ... . <= != - +]");
  for (const Value& s : q.items()) EXPECT_TRUE(s.is_symbol());
  EXPECT_EQ(q.nth(0).name(), "?e");
  EXPECT_TRUE(rd("{}").meta().is_nil());
}

TEST(EdnRead, CustomTags) {
  static const RecordType kPoint("Point", {"x"_kw}, 1u, "test/Point");
  edn::ReadOptions opts;
  opts.tags["test/Point"] = [](const Value& form) { return map_to_record(kPoint, form); };
  Value p = edn::read("#test/Point {:x 1}", opts);
  EXPECT_TRUE(is_record(p, kPoint));
  EXPECT_EQ(edn::read(edn::print(p), opts), p);
  opts.tags["test/fail"] = [](const Value&) -> Value { throw Error("nope"); };
  EXPECT_THROW(edn::read("#test/fail 1", opts), ParseError);
}

struct BadCase {
  const char* text;
  std::size_t line;
  std::size_t column;
  const char* reason;
};

TEST(EdnRead, BadInputGivesItsPosition) {
  const std::vector<BadCase> cases = {
      {"", 1, 1, "Unexpected end of input"},
      {"[1 2", 1, 5, "Unexpected end of input"},
      {"{:a 1\n :a 2}", 2, 2, "Duplicate key: :a"},
      {"{1 1, 1.0 2}", 1, 7, "Duplicate key: 1.0"},
      {"#{1 2 1}", 1, 7, "Duplicate set element: 1"},
      {"{:a}", 1, 4, "Map literal must contain an even number of forms"},
      {"(1 2))", 1, 6, "Unexpected content after the value"},
      {"]", 1, 1, "Unmatched delimiter: ]"},
      {"[1 }", 1, 4, "Unmatched delimiter: }"},
      {"#foo 1", 1, 1, "No reader function for tag foo"},
      {"#inst \"yesterday\"", 1, 7, "Invalid #inst: yesterday"},
      {"#uuid \"123\"", 1, 7, "Invalid #uuid: 123"},
      {"[1 \"abc", 1, 8, "Unterminated string"},
      {"\"\\q\"", 1, 2, "Unsupported escape character"},
      {"\"\\ud800\"", 1, 2, "Invalid unicode escape"},
      {"012", 1, 1, "Invalid number: 012"},
      {"1.5x", 1, 1, "Invalid number: 1.5x"},
      {"9223372036854775808", 1, 1, "Integer out of range: 9223372036854775808"},
      {"::a", 1, 1, "Invalid keyword: ::a"},
      {":", 1, 1, "Invalid keyword: :"},
      {"a/b/c", 1, 1, "Invalid symbol: a/b/c"},
      {"##Foo", 1, 1, "Invalid symbolic value: ##Foo"},
      {"#<x>", 1, 1, "Invalid dispatch: #<"},
      // The whole character, never the first bytes of one.
      {"#\xd2\xa2", 1, 1, "Invalid dispatch: #\xd2\xa2"},
      {"[#\xe2\x80\x94 1]", 1, 2, "Invalid dispatch: #\xe2\x80\x94"},
      {"\\nope", 1, 1, "Invalid character: \\nope"},
      {"[\xff]", 1, 2, "Invalid UTF-8"},
      {"^{:a 1} x", 1, 1, "Invalid symbol: ^"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      edn::read(c.text);
      ADD_FAILURE() << "read succeeded";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(e.position().line, c.line);
      EXPECT_EQ(e.position().column, c.column);
      EXPECT_EQ(e.data().get("line"_kw), Value(c.line));
    }
  }
}

// Every proper prefix of a valid document is refused cleanly, except where the
// prefix is itself a complete document (a number cut short is still a number).
TEST(EdnRead, EveryTruncationFailsCleanly) {
  const std::string doc = std::string("[") + kDocument + "]";
  ASSERT_NO_THROW(rd(doc));
  for (std::size_t n = 0; n < doc.size(); ++n) {
    EXPECT_THROW(rd(std::string_view(doc).substr(0, n)), ParseError) << "prefix of " << n;
  }
}

TEST(EdnRead, DepthLimitAtNAndNPlusOne) {
  edn::ReadOptions opts;
  opts.max_depth = 50;
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_NO_THROW(edn::read(nested(50, '[', ']'), opts));
  EXPECT_THROW(edn::read(nested(51, '[', ']'), opts), ParseError);
  EXPECT_NO_THROW(edn::read(nested(50, '(', ')'), opts));
  EXPECT_THROW(edn::read(nested(51, '(', ')'), opts), ParseError);
  std::string maps;
  for (int i = 0; i < 51; ++i) maps += "{:a ";
  maps += "1" + std::string(51, '}');
  EXPECT_THROW(edn::read(maps, opts), ParseError);
  // Discarded forms count too.
  EXPECT_THROW(edn::read("[#_" + nested(50, '[', ']') + "]", opts), ParseError);

  // The default limit: the deepest accepted value still prints, compares and hashes.
  const std::size_t d = edn::kDefaultMaxDepth;
  Value deep = edn::read(nested(d, '[', ']'));
  Value deep2 = edn::read(nested(d, '[', ']'));
  EXPECT_EQ(deep, deep2);
  EXPECT_EQ(deep.hash(), deep2.hash());
  EXPECT_EQ(edn::print(deep), nested(d, '[', ']'));
  try {
    edn::read(nested(d + 1, '[', ']'));
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.reason(), "Nesting exceeds the depth limit");
    EXPECT_EQ(e.position().offset, d);
  }
}

TEST(EdnRead, SizeLimitAtNAndNPlusOne) {
  edn::ReadOptions opts;
  opts.max_bytes = 10;
  EXPECT_EQ(edn::read("\"12345678\"", opts), Value("12345678"));
  try {
    edn::read("\"123456789\"", opts);
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.reason(), "Input exceeds the size limit");
    EXPECT_EQ(e.position().offset, 10u);
  }
}

// Regression: tags and discards nested the reader's recursion with no limit, so a long run of
// them overflowed the native stack. Every way of nesting now counts toward max_depth: a million of
// each ends in the reader's error, and the deepest accepted nesting of every shape fits the
// smallest stack a thread of the app has.
// `units` openings around `tail`, then their closings; each unit nests `levels` deep.
struct NestingShape {
  const char* name;
  std::string_view open, tail, close;
  std::size_t levels;
  std::string make(std::size_t units) const {
    return test::repeated(open, units) + std::string(tail) + test::repeated(close, units);
  }
};

const NestingShape kNestingShapes[] = {
    {"tags", "#a ", "1", "", 1},
    {"discards", "#_ ", "1", " 1", 1},
    {"brackets", "[(#{{:k ", "1", "}})]", 4},
    {"mixed", "[#a #_ (", "1", ") 0]", 4},
};

edn::ReadOptions with_tag_a() {
  edn::ReadOptions opts;
  opts.tags["a"] = [](const Value& form) { return form; };
  return opts;
}

TEST(EdnRead, AMillionOfAnyWayOfNestingEndsInTheDepthError) {
  const edn::ReadOptions opts = with_tag_a();
  auto expect_depth_error = [&](const std::string& text) {
    try {
      edn::read(text, opts);
      ADD_FAILURE() << "read";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.reason(), "Nesting exceeds the depth limit");
    }
  };
  for (const NestingShape& shape : kNestingShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.make(1'000'000 / shape.levels);
    expect_depth_error(text);
    test::run_with_stack(test::kSmallestThreadStackBytes, [&] { expect_depth_error(text); });
  }
  // The reader has no metadata: the first marker is refused.
  const std::string metadata = test::repeated("^:m ", 1'000'000) + "[]";
  EXPECT_THROW(edn::read(metadata, opts), ParseError);
  test::run_with_stack(test::kSmallestThreadStackBytes, [&] { EXPECT_THROW(edn::read(metadata, opts), ParseError); });
}

TEST(EdnRead, EveryWayOfNestingCountsTowardTheDepthLimitAtNAndNPlusOne) {
  edn::ReadOptions opts = with_tag_a();
  for (const NestingShape& shape : kNestingShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.make(12 / shape.levels);
    opts.max_depth = 12;
    EXPECT_NO_THROW(edn::read(text, opts));
    opts.max_depth = 11;
    EXPECT_THROW(edn::read(text, opts), ParseError);
  }
}

TEST(EdnRead, TheDeepestAcceptedNestingFitsTheSmallestThreadStack) {
  const edn::ReadOptions opts = with_tag_a();
  for (const NestingShape& shape : kNestingShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.make(edn::kDefaultMaxDepth / shape.levels);
    test::run_with_stack(test::kSmallestThreadStackBytes, [&] {
      const Value v = edn::read(text, opts);
      const Value again = edn::read(edn::print(v), opts);
      EXPECT_EQ(again, v);
      EXPECT_EQ(again.hash(), v.hash());
    });
  }
}

// Map literals against a plain model: their pairs handed one by one, in reading order, to a
// builder that refuses a key it already holds. Keys come from a pool with equal pairs of other
// kinds (1 and 1.0, a vector and a list) and enough keywords for maps both small and large, and
// values are numbers or maps themselves.
struct Generated {
  Value value;
  std::optional<std::pair<std::size_t, std::string>> error;  // offset and reason of the first fault
};

Generated generate_map(Random& rnd, std::string& out, int depth) {
  static const std::vector<std::pair<std::string, Value>> pool = [] {
    std::vector<std::pair<std::string, Value>> p = {
        {"1", 1},
        {"1.0", 1.0},
        {"\"a\"", Value("a")},
        {"[1 2]", Value::vector({1, 2})},
        {"(1 2)", Value::list({1, 2})},
        {"{:a 1}", Value::map({{"a"_kw, 1}})},
        {"#{1}", Value::set({1})},
        {"nil", Value()},
        {"x", Value::symbol("x")},
        {"x/y", Value::symbol("x", "y")},
    };
    for (int i = 0; i < 100; ++i)
      p.emplace_back(":k/k" + std::to_string(i), Value::keyword("k", "k" + std::to_string(i)));
    return p;
  }();
  constexpr std::size_t kOthers = 10;  // the pool's first keys, not keywords
  out += '{';
  MapBuilder model;
  std::optional<std::pair<std::size_t, std::string>> error;
  const std::uint64_t n = rnd.next_below(depth > 1 ? 24 : 6);  // nested maps are short
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i > 0) out += rnd.next_below(2) != 0 ? ", " : " ";
    const std::size_t pick =
        rnd.next_below(8) == 0 ? rnd.next_below(kOthers) : kOthers + rnd.next_below(pool.size() - kOthers);
    const auto& [key_text, key] = pool[pick];
    const std::size_t key_at = out.size();
    out += key_text + " ";
    Value val;
    if (depth > 0 && rnd.next_below(4) == 0) {
      Generated inner = generate_map(rnd, out, depth - 1);
      if (!error) error = inner.error;
      val = inner.value;
    } else {
      const auto x = static_cast<std::int64_t>(rnd.next_below(100));
      out += std::to_string(x);
      val = x;
    }
    if (!error && !model.assoc_new(key, val)) error = {{key_at, "Duplicate key: " + edn::print(key)}};
  }
  out += '}';
  if (error) return Generated{Value(), error};
  return Generated{std::move(model).build(), std::nullopt};
}

TEST(EdnRead, MapLiteralsAgreeWithABuilderFedPairByPair) {
  Random rnd(22);
  int refused = 0, large = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const Generated expected = generate_map(rnd, text, 2);
    SCOPED_TRACE(text);
    try {
      const Value read = edn::read(text);
      ASSERT_FALSE(expected.error) << "read, though the model refused at " << expected.error->first;
      // The printed forms agree only when the entries come in the same order.
      ASSERT_EQ(edn::print(read), edn::print(expected.value));
      if (read.count() > 8) ++large;
    } catch (const ParseError& e) {
      ASSERT_TRUE(expected.error) << e.what();
      EXPECT_EQ(e.reason(), expected.error->second);
      EXPECT_EQ(e.position().offset, expected.error->first);
      ++refused;
    }
  }
  // Both outcomes, and maps beyond a short scan, were seen.
  EXPECT_GT(refused, 500);
  EXPECT_GT(large, 200);
}

TEST(EdnRead, ReadAllReadsEveryForm) {
  auto forms = edn::read_all(" 1 [2] ; c\n {:a 3} ");
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[2], Value::map({{"a"_kw, 3}}));
  EXPECT_TRUE(edn::read_all(" ; only a comment").empty());
}

TEST(EdnRead, ReadFirstStopsAfterTheFirstForm) {
  EXPECT_EQ(edn::read_first(" {:a 1} trailing ( unbalanced"), Value::map({{"a"_kw, 1}}));
  EXPECT_EQ(edn::read_first("[1] [2]"), Value::vector({1}));
  EXPECT_THROW(edn::read_first("   "), ParseError);
  EXPECT_THROW(edn::read_first("{:a"), ParseError);
}

// Regression: printing recursed once per level, so a value deeper than the reader's limit (a pull
// result follows data of any depth) overflowed the native stack.
TEST(EdnPrint, AValueOfAnyDepthPrintsOnTheSmallestThreadStack) {
  constexpr std::size_t kDepth = 200'000;
  Value deep = Value::map({{"k"_kw, 1}});
  for (std::size_t i = 0; i < kDepth; ++i) deep = i % 2 ? Value::vector({deep}) : Value::list({1, deep});
  std::string expected;
  for (std::size_t i = kDepth; i-- > 0;) expected += i % 2 ? "[" : "(1 ";
  expected += "{:k 1}";
  for (std::size_t i = 0; i < kDepth; ++i) expected += i % 2 ? "]" : ")";
  test::run_with_stack(test::kSmallestThreadStackBytes, [&] { EXPECT_EQ(edn::print(deep), expected); });
}

// An error text quotes a value through print_bounded: a value whose shared structure would print
// to far more than memory holds (2^62 leaves here) gives its first bytes and an ellipsis.
TEST(EdnPrint, PrintBoundedStopsAfterTheBound) {
  Value shared = Value("é");
  for (int i = 0; i < 62; ++i) shared = Value::vector({shared, Value::map({{"k"_kw, shared}})});
  const std::string cut = edn::print_bounded(shared, 100);
  EXPECT_LE(cut.size(), 100 + std::string_view("…").size());
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  EXPECT_TRUE(cut.starts_with("[[[[")) << cut;
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_EQ(edn::print_bounded(Value::vector({1, "é"}), 100), "[1 \"é\"]");
  // Exactly at the bound nothing is cut; one byte more is.
  EXPECT_EQ(edn::print_bounded(Value::vector({12, 34}), 7), "[12 34]");
  EXPECT_EQ(edn::print_bounded(Value::vector({12, 345}), 7), "[12 345…");
  EXPECT_EQ(quote_edn(shared), edn::print_bounded(shared, edn::kQuoteMaxBytes));
}

TEST(EdnText, ToText) {
  EXPECT_EQ(to_text(Value("plain")), "plain");
  EXPECT_EQ(to_text(Value()), "");
  EXPECT_EQ(to_text("k"_kw), ":k");
}

}  // namespace edn_test
}  // namespace zorva
