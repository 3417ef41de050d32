/*
 * Checks how pull patterns, read from EDN text, become parsed records, and which errors malformed
 * ones raise. Most tests go through parse(), which reads the text and hands it to parse_pattern
 * with a shared database holding only a schema, then look into the result with field() and
 * keys_of(). The schema matters because limits, reverse lookups and sub-patterns are accepted or
 * filled in by an attribute's type and cardinality. The last test goes through
 * pull_api::parse_opts instead, with its own database, to observe the pattern cache.
 */
#include "store/pull_parser.h"

#include <gtest/gtest.h>

#include "core/fn.h"
#include "query_fixture.h"
#include "store/built_ins.h"
#include "store/lru.h"
#include "store/pull_api.h"
#include "store_test_util.h"

namespace zorva::store::pull_parser {
namespace pull_parser_test {

using store_test::read;

// :p/name is left out on purpose of the tests below: with no entry it is neither a ref nor
// cardinality many, so a :limit, a reverse lookup or a sub-pattern on it must be refused. :p/tags
// is many without being a ref, which separates the limit rule from the ref rule.
const char* kSchema =
    "{:p/friend {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :p/best {:db/valueType :db.type/ref}"
    " :p/part {:db/valueType :db.type/ref :db/isComponent true}"
    " :p/tags {:db/cardinality :db.cardinality/many}}";

Value db() {
  // Built on the first call and shared by later ones. It has no datoms, as the parser is tested
  // against the schema alone.
  static const Value d = query_test::make_db(kSchema, "[]").make_immortal();
  return d;
}

Value parse(std::string_view pattern) { return parse_pattern(db(), read(pattern)); }
Value field(const Value& rec, std::string_view key) { return rec.get(Value::keyword(key)); }
// The as-value keys of a parsed pattern's attrs (or reverse-attrs).
Value keys_of(const Value& attrs) {
  // Collects output keys rather than attribute names, so aliases show and two entries for one
  // attribute can be told apart. The vector keeps the order of attrs, so comparing it also checks
  // sorting and duplicates.
  VectorBuilder b;
  for (const Value& a : attrs.items()) b.conj(field(a, "as-value"));
  return std::move(b).build();
}

TEST(PullParserTest, RejectsMalformedPatternsWithTheOffendingFragment) {
  struct Case {
    const char* pattern;
    const char* message;
    const char* fragment;
  };
  // The fragment is the smallest piece at fault: a bad limit in [[:p/tags :limit 0]] reports 0,
  // while a missing option value in [[:p/tags :limit]] reports the whole expression.
  const Case cases[] = {
      {":p/name", "Expected pattern to be sequential?, got: :p/name", ":p/name"},
      {"[1]", "Expected attr-name | attr-expr | map-spec | *, got: 1", "1"},
      {"[\"limit\"]", "Expected attr-name | attr-expr | map-spec | *, got: \"limit\"", "\"limit\""},
      {"[\"default\"]", "Expected attr-name | attr-expr | map-spec | *, got: \"default\"", "\"default\""},
      {"[[1 2]]",
       "Expected [attr-name attr-option+] | ['limit attr-name (positive-num | nil)] | ['default attr-name "
       "any-val], got: [1 2]",
       "[1 2]"},
      {"[[:p/tags :limit]]", "Expected even number of opts, got: [:p/tags :limit]", "[:p/tags :limit]"},
      {"[[:p/tags :as/x 1]]", "Expected one of :as, :limit, :default, :xform, got: [:p/tags :as/x 1]",
       "[:p/tags :as/x 1]"},
      {"[[:p/tags :limit 0]]", "Expected (positive-number | nil), got: 0", "0"},
      {"[[:p/tags :limit -1]]", "Expected (positive-number | nil), got: -1", "-1"},
      {"[[:p/tags :limit \"2\"]]", "Expected (positive-number | nil), got: \"2\"", "\"2\""},
      {"[[:p/name :limit 2]]", "Expected limit attribute having :db.cardinality/many, got: :p/name", ":p/name"},
      {"[[limit :p/tags 2 3]]", "Expected ['limit attr-name (positive-number | nil)], got: [limit :p/tags 2 3]",
       "[limit :p/tags 2 3]"},
      {"[[default :p/name 1 2]]", "Expected ['default attr-name any-value], got: [default :p/name 1 2]",
       "[default :p/name 1 2]"},
      {"[:p/_name]", "Expected reverse attribute having :db.type/ref, got: :p/_name", ":p/_name"},
      {"[{1 [:p/name]}]", "Expected attr-name | attr-expr, got: 1", "1"},
      {"[{:p/name [:p/x]}]", "Expected attribute having :db.type/ref, got: :p/name", ":p/name"},
      {"[{:p/friend 0}]", "Expected (positive-num | ...), got: {:p/friend 0}", "{:p/friend 0}"},
      {"[{:p/friend :p/name}]", "Expected pattern to be sequential?, got: :p/name", ":p/name"},
      {"[[:p/name :xform no-such-fn]]", "Can't resolve symbol no-such-fn", "no-such-fn"},
      {"[[:p/name :xform :p/name]]", "Can't resolve symbol :p/name", ":p/name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The fragment is spliced in as EDN text, so a string case must carry its own escaped quotes;
    // without them it would read as a symbol.
    std::string fragment = std::string("{:error :parser/pull :fragment ") + c.fragment + "}";
    EXPECT_STORE_ERROR(parse(c.pattern), c.message, fragment);
  }
}

TEST(PullParserTest, EmptyAndWildcardPatterns) {
  Value empty = parse("[]");
  for (const char* f : {"attrs", "first-attr", "last-attr", "reverse-attrs", "wildcard?"})
    EXPECT_EQ(field(empty, f), Value()) << f;

  // The symbol, string and keyword spellings of the wildcard are equivalent, and repeating them
  // still yields a single :db/id entry.
  for (const char* p : {"[*]", "[* \"*\" :*]"}) {
    Value w = parse(p);
    EXPECT_EQ(field(w, "attrs"), Value::vector({default_db_id_attr()})) << p;
    EXPECT_EQ(field(w, "first-attr"), Value());
    EXPECT_EQ(field(w, "last-attr"), Value());
    EXPECT_EQ(field(w, "wildcard?"), Value(true));
  }
  // A written :db/id is kept and never bounds the range.
  Value with_id = parse("[:db/id * [:db/id :as :id]]");
  // Two entries, not three: the wildcard adds no :db/id of its own when the pattern already names
  // it.
  EXPECT_EQ(keys_of(field(with_id, "attrs")), read("[:db/id :id]"));
  Value only_id = parse("[:db/id]");
  EXPECT_EQ(field(only_id, "first-attr"), Value());
  EXPECT_EQ(field(only_id, "last-attr"), Value());
}

TEST(PullParserTest, AttributesSortLikeTheEntityIndex) {
  // A name without namespace first; a string where the keyword it spells goes.
  Value p = parse("[:z/b :db/id :a/c :x \"p/d\" \":a/b\" :p/_friend :p/_best]");
  // Sorting goes by the keyword a string spells, but the output key stays as written: ":a/b" lands
  // before :a/c and is still a string here.
  EXPECT_EQ(keys_of(field(p, "attrs")), read("[:x \":a/b\" :a/c :db/id \"p/d\" :z/b]"));
  EXPECT_EQ(field(field(p, "first-attr"), "as-value"), "x"_kw);
  EXPECT_EQ(field(field(p, "last-attr"), "as-value"), "z/b"_kw);
  EXPECT_EQ(keys_of(field(p, "reverse-attrs")), read("[:p/_best :p/_friend]"));
  // The record's name is the forward attribute, without the underscore; only the output key keeps
  // the reverse spelling.
  EXPECT_EQ(field(field(p, "reverse-attrs").nth(0), "name"), "p/best"_kw);
  EXPECT_EQ(key_fn(field(p, "attrs").nth(1)), "a/b"_kw);
}

TEST(PullParserTest, OneOutputKeyKeepsTheLaterAttributeInPlaceOfTheFirst) {
  Value p = parse("[:p/tags :p/name [:p/tags :limit 5]]");
  Value attrs = field(p, "attrs");
  ASSERT_EQ(attrs.count(), 2u);
  // Sorted, :p/name comes first and :p/tags second. A limit of 5 shows that the later entry won,
  // since the plain :p/tags would carry the default 1000.
  EXPECT_EQ(field(attrs.nth(1), "limit"), Value(5));
  // Under two keys, two elements.
  EXPECT_EQ(field(parse("[:p/tags [:p/tags :as :t]]"), "attrs").count(), 2u);
  // An expression without options is the plain attribute.
  EXPECT_EQ(parse("[[:p/name]]"), parse("[:p/name]"));
}

TEST(PullParserTest, LimitsDefaultsAndSubPatterns) {
  auto attr = [](std::string_view pattern) {
    Value p = parse(pattern);
    // attrs is nil when a pattern has only reverse attributes, so this falls back to
    // reverse-attrs. It returns the first element, so pass patterns with a single attribute.
    Value attrs = field(p, "attrs").is_nil() ? field(p, "reverse-attrs") : field(p, "attrs");
    return attrs.nth(0);
  };
  EXPECT_EQ(field(attr("[:p/tags]"), "limit"), Value(1000));
  // An explicit nil lifts the limit, unlike leaving the option out, which gives 1000.
  EXPECT_EQ(field(attr("[[:p/tags :limit nil]]"), "limit"), Value());
  EXPECT_EQ(field(attr("[(limit :p/tags 3)]"), "limit"), Value(3));
  EXPECT_EQ(field(attr("[(\"limit\" :p/tags 2.5)]"), "limit"), Value(2.5));
  EXPECT_EQ(field(attr("[(default :p/name 7)]"), "default-value"), Value(7));
  EXPECT_EQ(field(attr("[(\"default\" [:p/name :as :n] 7)]"), "as-value"), "n"_kw);
  EXPECT_EQ(field(attr("[:p/name]"), "limit"), Value());
  EXPECT_EQ(field(attr("[:p/_friend]"), "limit"), Value(1000));

  EXPECT_EQ(field(attr("[:p/part]"), "pattern"), default_pattern_component());
  // The component default applies only in the forward direction. The reverse record still has
  // component? set to true, so that flag alone does not tell which default pattern was chosen.
  EXPECT_EQ(field(attr("[:p/_part]"), "pattern"), default_pattern_ref());
  EXPECT_EQ(field(attr("[:p/best]"), "pattern"), default_pattern_ref());
  EXPECT_EQ(field(attr("[:p/name]"), "pattern"), Value());
  EXPECT_EQ(field(attr("[:p/_part]"), "component?"), Value(true));
  EXPECT_EQ(field(attr("[:p/name]"), "ref?"), Value());  // flags are true or nil

  Value rec = attr("[{:p/friend ...}]");
  EXPECT_EQ(field(rec, "recursive?"), Value(true));
  EXPECT_EQ(field(rec, "recursion-limit"), Value());
  // A recursive attribute carries no sub-pattern of its own; an unbounded one has a nil
  // recursion-limit, whereas 3 is stored as given.
  EXPECT_EQ(field(rec, "pattern"), Value());
  EXPECT_EQ(field(attr("[{:p/friend \"...\"}]"), "recursive?"), Value(true));
  EXPECT_EQ(field(attr("[{:p/friend 3}]"), "recursion-limit"), Value(3));
  Value sub = attr("[{[:p/friend :as :f] [:p/name]}]");
  EXPECT_EQ(field(sub, "as-value"), "f"_kw);
  EXPECT_EQ(keys_of(field(field(sub, "pattern"), "attrs")), read("[:p/name]"));
}

TEST(PullParserTest, XformTakesFunctionsAndBuiltInNames) {
  Value f = make_fn("f", [](std::span<const Value>) { return Value(); });
  // A function object has no EDN spelling, so this pattern is built by hand instead of going
  // through parse().
  Value p = parse_pattern(db(), Value::vector({Value::vector({"p/name"_kw, "xform"_kw, f})}));
  EXPECT_TRUE(field(field(p, "attrs").nth(0), "xform").identical(f));
  Value q = parse("[[:p/name :xform str]]");
  EXPECT_TRUE(field(field(q, "attrs").nth(0), "xform").identical(*built_ins::find_query_fn("str"_sym)));
  // Without :xform the field holds the identity function, not nil.
  EXPECT_TRUE(field(parse("[:p/name]").get("attrs"_kw).nth(0), "xform").identical(identity_fn()));
}

TEST(PullParserTest, ParseOptsCachesPatternsInTheDatabase) {
  // A database of its own, not the shared db(), so the cache counts below reflect only the
  // patterns parsed here.
  Value d = query_test::make_db(kSchema, "[]");
  Value pattern = read("[:p/name {:p/best [:p/name]}]");
  Value a = pull_api::parse_opts(d, pattern).get("pattern"_kw);
  // Read again to get a separate but equal value, so a hit shows that lookup goes by equality.
  Value b = pull_api::parse_opts(d, read("[:p/name {:p/best [:p/name]}]")).get("pattern"_kw);
  EXPECT_TRUE(a.identical(b));  // an equal pattern is parsed once
  const auto* cache = db::db_of(d).pull_patterns().object_if<lru::Cache>();
  EXPECT_EQ(cache->current().count(), 1u);

  Value bad = read("[1]");
  // The second round checks that a failed parse raises the same error again; the count afterwards
  // shows that it left no cache entry.
  for (int i = 0; i < 2; ++i)
    EXPECT_STORE_ERROR(pull_api::parse_opts(d, bad), "Expected attr-name | attr-expr | map-spec | *, got: 1",
                       "{:error :parser/pull :fragment 1}");
  EXPECT_EQ(cache->current().count(), 1u);

  Value visitor = make_fn("v", [](std::span<const Value>) { return Value(); });
  // Options may come as a map or as a flat list of keys and values; both must yield the same
  // visitor in the context.
  for (const Value& opts : {Value::map({{"visitor"_kw, visitor}}), Value::list({"visitor"_kw, visitor})}) {
    Value ctx = pull_api::parse_opts(d, pattern, opts).get("context"_kw);
    EXPECT_TRUE(ctx.get("visitor"_kw).identical(visitor));
    EXPECT_TRUE(ctx.get("db"_kw).identical(d));
  }
}

}  // namespace pull_parser_test
}  // namespace zorva::store::pull_parser
