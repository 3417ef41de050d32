/*
 * Checks the helpers that treat a Value sequence as an indexed array, comparing results with
 * literals that read parses. One four-element array feeds the reading, slicing and mapping checks,
 * and the last ones settle which kinds of value count as an array.
 */
#include "store/impl/persistent_sorted_set/arrays.h"

#include <gtest/gtest.h>

#include "store/store_test_util.h"

namespace zorva::store::impl::persistent_sorted_set::arrays {
namespace arrays_test {

using store_test::read;

TEST(Arrays, ReadAndBuild) {
  const Value a = read("[1 2 3 4]");
  EXPECT_EQ(aget(a, 2), Value(3));
  EXPECT_EQ(alength(a), 4u);
  EXPECT_EQ(alast(a), Value(4));
  EXPECT_EQ(aslice(a, 1), read("[2 3 4]")) << "only a start copies to the end";
  EXPECT_EQ(aslice(a, 1, 3), read("[2 3]"));
  EXPECT_THROW(aslice(a, 3, 5), IndexError);
  auto inc = [](const Value& x) { return Value(x.as_int() + 1); };
  EXPECT_EQ(amap(inc, a), read("[2 3 4 5]"));
  EXPECT_EQ(amap(Value("ignored"), inc, a), read("[2 3 4 5]")) << "the three-argument form ignores its first";
  // Source elements 1 and 2 (the end, 3, is exclusive) land from target slot 2 on, so slots 0 and
  // 1 keep the nil that make_array put there.
  EXPECT_EQ(acopy(read("[7 8 9]"), 1, 3, make_array(4), 2), read("[nil nil 8 9]"));
  EXPECT_THROW(acopy(read("[7 8 9]"), 0, 3, make_array(2), 0), IndexError);
  EXPECT_EQ(aconcat(read("[1]"), read("(2 3)")), read("[1 2 3]"));
  EXPECT_EQ(make_array(2), read("[nil nil]"));
  EXPECT_EQ(into_array(Value()), read("[]"));
  EXPECT_EQ(into_array(read("(1 2)")), read("[1 2]"));
  EXPECT_EQ(array(), read("[]"));
  EXPECT_EQ(array({Value(1), Value("x")}), read("[1 \"x\"]"));
  Value copy = aclone(a);
  EXPECT_EQ(copy, a);
  EXPECT_TRUE(is_array(read("[]")));
  // A list passes as well as a vector; a set, a map and nil do not.
  EXPECT_TRUE(is_array(read("(1)")));
  EXPECT_FALSE(is_array(read("#{1}")));
  EXPECT_FALSE(is_array(read("{}")));
  EXPECT_FALSE(is_array(Value()));
}

}  // namespace arrays_test
}  // namespace zorva::store::impl::persistent_sorted_set::arrays
