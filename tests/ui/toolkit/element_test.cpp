// Elements without a window: kinds, keys, properties, values, callbacks.
#include "ui/toolkit/element.h"

#include <gtest/gtest.h>

#include "core/fn.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {
namespace element_test {

using namespace literals;

// Checks elements as plain values, with no harness or surface: what was put in can be read back,
// and an element survives the trip through a Value. Elements compare by structure, while the
// functions and global keys inside them compare by identity. The callback tests call invoke
// directly and so show what a control gets back from a handler, present or absent. The tests share
// no state and can run in any order.
TEST(Element, IsAnInspectableImmutableValue) {
  const Element leaf = text("hello", Value::map({{"max-lines"_kw, 2}}));
  const Element tree =
      padding(Insets::all(4), row({leaf, sized_box(10, 10)}, Value::map({{"main-size"_kw, "min"_kw}})));
  EXPECT_EQ(tree.kind_name(), "padding"_kw);
  // The insets are kept as a vector of four doubles, one for each side.
  EXPECT_EQ(tree.prop("padding"_kw), Value::vector({4.0, 4.0, 4.0, 4.0}));
  ASSERT_EQ(tree.children().size(), 1u);
  const Element& r = tree.children()[0];
  EXPECT_EQ(r.kind_name(), "row"_kw);
  // The option was given as the keyword min and answers true when read as a flag.
  EXPECT_TRUE(r.flag("main-size"_kw));
  EXPECT_EQ(r.children()[0].prop("text"_kw), Value("hello"));

  // Travels as a Value (inside option maps and cells) and comes back as the same element.
  const Value v = Value::map({{"child"_kw, leaf.value()}});
  EXPECT_TRUE(Element::from(v.get("child"_kw)).same(leaf));
  // A Value that holds no element, such as 3 or nil, gives the empty element instead of failing.
  EXPECT_TRUE(Element::from(Value(3)).is_empty());
  EXPECT_TRUE(Element::from(Value()).is_empty());
  EXPECT_NE(describe(leaf).find(":text"), std::string::npos);
}

TEST(Element, EqualityIsStructuralButFunctionsAreEqualOnlyToThemselves) {
  EXPECT_TRUE(text("a").equals(text("a")));
  EXPECT_FALSE(text("a").equals(text("b")));
  // The key counts in the comparison, even where kind and text agree.
  EXPECT_FALSE(text("a").equals(text("a").with_key("k"_kw)));
  EXPECT_TRUE(padding(Insets::all(1), text("a")).equals(padding(Insets::all(1), text("a"))));
  EXPECT_FALSE(padding(Insets::all(1), text("a")).equals(padding(Insets::all(1), text("b"))));
  const Value f = make_fn("f", [](std::span<const Value>) { return Value(); });
  // Same name and same body as f, yet another function: an element rebuilt with a fresh handler is
  // not equal to the one before.
  const Value g = make_fn("f", [](std::span<const Value>) { return Value(); });
  EXPECT_TRUE(text("a", Value::map({{"on-tap"_kw, f}})).equals(text("a", Value::map({{"on-tap"_kw, f}}))));
  EXPECT_FALSE(text("a", Value::map({{"on-tap"_kw, f}})).equals(text("a", Value::map({{"on-tap"_kw, g}}))));
}

TEST(Element, GlobalKeysAreValuesEqualOnlyToThemselves) {
  const Value a = make_global_key("a");
  // The name does not identify a global key; two made from "a" stay distinct.
  const Value b = make_global_key("a");
  EXPECT_TRUE(is_global_key(a));
  EXPECT_FALSE(is_global_key("a"_kw));
  EXPECT_EQ(a, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(text("x").with_key(a).key(), a);
}

TEST(Element, InvokeSkipsAbsentCallbacks) {
  int calls = 0;
  const Value f = make_fn("on-tap", [&](std::span<const Value> args) {
    ++calls;
    // Answering with the argument count shows in one result that the call was made and that both
    // arguments arrived.
    return Value(static_cast<std::int64_t>(args.size()));
  });
  EXPECT_EQ(invoke(f, {1, 2}), Value(2));
  EXPECT_EQ(calls, 1);
  // Nil, false and an empty map are not callable: each gives nil and the count stays at 1, so an
  // optional handler can go straight to invoke.
  EXPECT_EQ(invoke(Value()), Value());
  EXPECT_EQ(invoke(Value(false), {1}), Value());
  EXPECT_EQ(invoke(Value::map()), Value());
  EXPECT_EQ(calls, 1);
}

// Callbacks made from C++ answer nil whatever their body does, so no control reads a stray
// result; a callback body sees the arguments, an action body runs whatever is passed.
TEST(Element, CallbacksMadeFromCxxPassArgumentsAndAnswerNil) {
  std::vector<Value> seen;
  const Value on_change =
      callback_fn("on-change", [&](std::span<const Value> args) { seen.assign(args.begin(), args.end()); });
  EXPECT_TRUE(is_fn(on_change));
  EXPECT_EQ(as_fn(on_change)->name(), "on-change");
  EXPECT_EQ(invoke(on_change, {1, "two"}), Value());
  EXPECT_EQ(seen, (std::vector<Value>{Value(1), Value("two")}));

  int presses = 0;
  const Value on_press = action_fn("on-press", [&] { ++presses; });
  EXPECT_EQ(as_fn(on_press)->name(), "on-press");
  EXPECT_EQ(invoke(on_press), Value());
  // The action's body takes no arguments; the three passed here are dropped and the press still
  // counts.
  EXPECT_EQ(invoke(on_press, {1, 2, 3}), Value());
  EXPECT_EQ(presses, 2);
}

TEST(Element, CapturesTheDynamicSettingsOfItsCreation) {
  static async::Dynamic<Value> scope(Value("root"));
  Element made;
  {
    // The binding ends with this block, so what is read below can come only from the settings the
    // element took along.
    async::Binding<Value> bound(scope, Value("inner"));
    made = text("x");
  }
  // Puts the settings of the element's creation in force while this object lives.
  async::SettingsScope installed(made.settings());
  EXPECT_EQ(scope.get(), Value("inner"));
}

}  // namespace element_test
}  // namespace zorva::ui
