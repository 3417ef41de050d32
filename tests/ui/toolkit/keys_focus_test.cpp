// The focus stays with what the user acted on: it follows a chosen item through a rebuild and a
// re-sort, a focus group is one Tab stop with the arrows inside it, closing a popup or view gives
// the focus back to the control that opened it, a stop that leaves hands the focus on, a press
// moves the focus, and a control that appears under a still pointer is hovered and takes the click.
#include <optional>
#include <set>

#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/keys_support.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::keys_test {

const QColor kChosen(0x29, 0xb6, 0xf6);

Element tight_column(std::vector<Element> children) {
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// A list whose chosen items go first, as the scene editor's moods do; a chosen item is drawn in
// another tree (a border around it), and while a choice is sent every row is, and the item sent
// takes no press.
TEST_F(KeysTest, TheFocusFollowsAChosenItemThroughItsRebuildAndTheListsReSort) {
  const std::vector<std::string> items{"Temple", "Tavern", "Forest"};
  std::set<std::string> chosen;
  std::optional<std::string> sending;
  std::function<void()> redraw;
  const auto list = [&] {
    std::vector<std::string> order;
    for (const auto& i : items)
      if (chosen.count(i)) order.push_back(i);
    for (const auto& i : items)
      if (!chosen.count(i)) order.push_back(i);
    std::vector<Element> rows{button("before")};
    for (const auto& i : order) {
      const Value toggle = make_fn("toggle", [&, i](std::span<const Value>) {
        log.push_back(i);
        if (!chosen.erase(i)) chosen.insert(i);
        redraw();
        return Value();
      });
      Element face = sized_box(120, 30, colored_box(kFace));
      if (chosen.count(i)) {
        Decoration border;
        border.borders.fill(BorderSide{2, kChosen});
        face = decorated_box(border, face);
      }
      Element row_ = ink_well(Value::map({{"on-tap"_kw, sending == i ? Value() : toggle}}), face);
      // While a choice is sent, the rows lie in another tree again.
      if (sending) row_ = align(Alignment::top_left(), row_);
      rows.push_back(padding(Insets::all(0), row_).with_key(Value::keyword(i)));
    }
    rows.push_back(button("after"));
    return tight_column(std::move(rows));
  };
  redraw = [&] { show(list()); };
  redraw();
  // Which item's row shows the mark.
  const auto on = [&] {
    std::string shown;
    for (const auto& i : items)
      if (marked(keyed(i.c_str()))) shown += shown.empty() ? i : "+" + i;
    return shown.empty() ? focus({"before", "after"}) : shown;
  };
  canvas.setFocus();
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_EQ(on(), "Tavern");
  key(Qt::Key_Space);
  ASSERT_EQ(keyed("Tavern")->window_rect().top(), 30) << "chosen: first in the list";
  EXPECT_EQ(on(), "Tavern") << "the focus went with it";
  key(Qt::Key_Space);
  EXPECT_EQ(log, (std::vector<std::string>{"Tavern", "Tavern"})) << "the second Space is Tavern's too";
  EXPECT_EQ(on(), "Tavern");
  key(Qt::Key_Tab);
  EXPECT_EQ(on(), "Forest") << "Tab goes on from where the item is now";

  // While its choice is sent the item takes no press, and it keeps the focus meanwhile.
  sending = "Forest";
  key(Qt::Key_Space);
  ASSERT_EQ(log.back(), "Forest");
  EXPECT_EQ(on(), "Forest");
  sending.reset();
  redraw();
  EXPECT_EQ(on(), "Forest");
  key(Qt::Key_Space);
  EXPECT_EQ(log.back(), "Forest") << "pressed again once it takes presses";
  EXPECT_EQ(log.size(), 4u);
}

// A tab bar and a 2 × 2 card grid: each one stop of the Tab order, entered at the selected tab or
// the card last focused; the arrows move inside.
TEST_F(KeysTest, AFocusGroupIsOneTabStopAndTheArrowsMoveThroughIt) {
  const auto tab = [this](const char* name, bool selected) {
    return semantics(Value::map({{"selected"_kw, selected}}), button(name, 60, 30));
  };
  const auto card = [this](const char* name) { return padding(Insets::all(4), button(name, 80, 40)); };
  show(tight_column(
      {button("before"),
       focus_group(
           row({tab("t1", false), tab("t2", true), tab("t3", false)}, Value::map({{"main-size"_kw, "min"_kw}}))),
       focus_group(tight_column({row({card("a1"), card("a2")}, Value::map({{"main-size"_kw, "min"_kw}})),
                                 row({card("b1"), card("b2")}, Value::map({{"main-size"_kw, "min"_kw}}))})),
       button("after")}));
  const std::vector<const char*> names{"before", "t1", "t2", "t3", "a1", "a2", "b1", "b2", "after"};
  canvas.setFocus();
  std::vector<std::string> tabbed;
  for (int i = 0; i < 5; ++i) {
    key(Qt::Key_Tab);
    tabbed.push_back(focus(names));
  }
  EXPECT_EQ(tabbed, (std::vector<std::string>{"before", "t2", "a1", "after", "before"}))
      << "each group is one stop: the tab bar at its selected tab";

  key(Qt::Key_Tab);
  ASSERT_EQ(focus(names), "t2");
  struct Move {
    Qt::Key key;
    const char* to;
  };
  const std::vector<Move> in_tabs{{Qt::Key_Right, "t3"}, {Qt::Key_Right, "t3"}, {Qt::Key_Left, "t2"},
                                  {Qt::Key_Left, "t1"},  {Qt::Key_Down, "t1"},  {Qt::Key_Left, "t1"}};
  for (const Move& m : in_tabs) {
    key(m.key);
    EXPECT_EQ(focus(names), m.to) << "in the tab bar, to " << m.to;
  }
  EXPECT_TRUE(log.empty()) << "arrows move; they press nothing";
  key(Qt::Key_Tab);
  ASSERT_EQ(focus(names), "a1");
  const std::vector<Move> in_grid{{Qt::Key_Down, "b1"}, {Qt::Key_Right, "b2"}, {Qt::Key_Up, "a2"},
                                  {Qt::Key_Left, "a1"}, {Qt::Key_Right, "a2"}, {Qt::Key_Right, "b1"},
                                  {Qt::Key_Down, "b1"}, {Qt::Key_Left, "a2"}};
  for (const Move& m : in_grid) {
    key(m.key);
    EXPECT_EQ(focus(names), m.to) << "in the grid, to " << m.to;
  }
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focus(names), "t1") << "back into the tab bar at the tab last focused";
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(names), "a2") << "and into the grid at the card last focused";
  key(Qt::Key_Return);
  EXPECT_EQ(log, std::vector<std::string>{"a2"});
}

// A sheet, a dialog and a view that replaces the page (which is built anew, a few frames late,
// when the view closes): each closed with Escape gives the focus back to the button that opened
// it, marked; opened with the pointer, the focus goes back unmarked and Tab goes on from there.
TEST_F(KeysTest, ClosingAPopupOrViewGivesTheFocusBackToItsOpener) {
  // guarded: Escape in the view opens a guard inside it, whose button closes both at once.
  enum class Kind { sheet, dialog, view, guarded };
  for (const Kind kind : {Kind::sheet, Kind::dialog, Kind::view, Kind::guarded}) {
    for (const bool by_keys : {true, false}) {
      SCOPED_TRACE(std::string(kind == Kind::sheet    ? "sheet"
                               : kind == Kind::dialog ? "dialog"
                               : kind == Kind::view   ? "view"
                                                      : "guarded view") +
                   (by_keys ? " by keys" : " by the pointer"));
      bool in_view = false, guard = false;
      std::function<void()> redraw;
      const Value close_view = make_fn("close-view", [&](std::span<const Value>) {
        in_view = false;
        show(sized_box(10, 10));  // the page comes back a frame late
        redraw();
        return Value();
      });
      const Value open = make_fn("open", [&](std::span<const Value>) {
        if (kind == Kind::sheet)
          (void)show_bottom_sheet(*page, [this](RenderNode&) {
            return padding(Insets::all(16),
                           text_field(Value::map({{"autofocus"_kw, true}})).with_key("sheet-field"_kw));
          });
        if (kind == Kind::dialog) (void)show_dialog(*page, "Leave?", "", {{"Keep", Value("keep")}});
        if (kind == Kind::view || kind == Kind::guarded) {
          in_view = true;
          redraw();
        }
        return Value();
      });
      const Value ask = make_fn("ask", [&](std::span<const Value>) {
        guard = true;
        redraw();
        return Value();
      });
      const Value leave = make_fn("leave", [&](std::span<const Value>) {
        guard = false;
        in_view = false;
        redraw();
        return Value();
      });
      redraw = [&] {
        if (in_view) {
          std::vector<Element> content{button("in-view-1"), button("in-view-2")};
          if (guard)
            content.push_back(
                escape_scope(Value(),
                             ink_well(Value::map({{"on-tap"_kw, leave}}), sized_box(120, 30, colored_box(kFace)))
                                 .with_key("leave"_kw),
                             true));
          show(escape_scope(kind == Kind::guarded ? ask : close_view, tight_column(std::move(content))));
          return;
        }
        show(tight_column(
            {button("before"),
             ink_well(Value::map({{"on-tap"_kw, open}}), sized_box(120, 30, colored_box(kFace))).with_key("open"_kw),
             button("after")}));
      };
      redraw();
      const std::vector<const char*> names{"before", "open", "after"};
      canvas.setFocus();
      if (by_keys) {
        for (int i = 0; i < 3 && focus(names) != "open"; ++i) key(Qt::Key_Tab);
        ASSERT_EQ(focus(names), "open");
        key(Qt::Key_Return);
      } else {
        click(keyed("open")->window_rect().center());
      }
      if (kind == Kind::view || kind == Kind::guarded) {
        ASSERT_TRUE(in_view);
        key(Qt::Key_Tab);
      }
      key(Qt::Key_Escape);
      if (kind == Kind::guarded) {
        ASSERT_TRUE(guard);
        key(Qt::Key_Tab);
        ASSERT_EQ(focus({"leave"}), "leave");
        key(Qt::Key_Return);
        ASSERT_FALSE(in_view);
      }
      settle();
      ASSERT_NE(keyed("open"), nullptr);
      EXPECT_EQ(focus(names), by_keys ? "open" : "canvas") << "back on the opener";
      key(Qt::Key_Tab);
      EXPECT_EQ(focus(names), "after") << "Tab goes on from the opener";
      show(sized_box(10, 10));
    }
  }
}

// A notice's close button pressed with Enter: the notice goes and the stop after it, round to the
// page's first, takes the mark.
TEST_F(KeysTest, AStopThatLeavesWithNothingInItsPlaceHandsTheFocusToTheNextStop) {
  bool notice = true;
  std::function<void()> redraw;
  const Value dismiss = make_fn("dismiss", [&](std::span<const Value>) {
    notice = false;
    redraw();
    return Value();
  });
  redraw = [&] {
    Element card = notice ? ink_well(Value::map({{"on-tap"_kw, dismiss}}), sized_box(120, 30, colored_box(kFace)))
                                .with_key("dismiss"_kw)
                          : sized_box(0, 0);
    show(stack({tight_column({sized_box(10, 60), button("first"), button("second")}),
                positioned(Edges{0, 0, {}, {}, {}, {}}, std::move(card))}));
  };
  redraw();
  canvas.setFocus();
  for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);
  ASSERT_EQ(focus({"first", "second", "dismiss"}), "dismiss");
  key(Qt::Key_Return);
  ASSERT_EQ(keyed("dismiss"), nullptr);
  EXPECT_EQ(focus({"first", "second"}), "first");
  key(Qt::Key_Space);
  EXPECT_EQ(log, std::vector<std::string>{"first"});
}

// A press moves the focus to the stop pressed, unmarked; Tab goes on from it. A control that takes
// the place of the one pressed under the pointer, which does not move, is hovered at once and
// takes the next click.
TEST_F(KeysTest, APressMovesTheFocusAndAControlAppearingUnderAStillPointerIsHoveredAndTakesTheClick) {
  bool armed = false;
  std::vector<std::string> hovers;
  std::function<void()> redraw;
  // As a press's state change is: drawn in a later frame, once the press has ended.
  const Value arm = make_fn("arm", [&](std::span<const Value>) {
    armed = true;
    return Value();
  });
  redraw = [&] {
    Element second = armed ? hover_builder([&](RenderNode&, bool hovered) {
      hovers.push_back(hovered ? "in" : "out");
      return ink_well(Value::map({{"on-tap"_kw, record("confirm")}}),
                      sized_box(120, 30, colored_box(hovered ? kChosen : kFace)));
    })
                           : ink_well(Value::map({{"on-tap"_kw, arm}}), sized_box(120, 30, colored_box(kFace)));
    show(tight_column({button("a"), button("b"), padding(Insets::all(0), second).with_key("second"_kw), button("c")}));
  };
  redraw();
  canvas.setFocus();
  key(Qt::Key_Tab);
  ASSERT_EQ(focus({"a", "b", "c"}), "a");
  click(keyed("b")->window_rect().center());
  EXPECT_EQ(focus({"a", "b", "c"}), "canvas") << "no mark after a press";
  key(Qt::Key_Tab);
  EXPECT_EQ(focus({"a", "b", "second", "c"}), "second") << "Tab goes on from the stop pressed";
  const QPointF rest = keyed("second")->window_rect().center();
  point(rest);
  click(rest);
  ASSERT_TRUE(armed);
  redraw();
  ASSERT_FALSE(hovers.empty());
  EXPECT_EQ(hovers.back(), "in") << "hovered without a move";
  EXPECT_TRUE(testing::near(canvas.surface().image().pixelColor(rest.toPoint()), kChosen, 8));
  click(rest);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "confirm"})) << "the click reached the new control";
}

// An indicator whose tip shows on a tap (the recognition's devices glyph) is a stop; Enter shows
// its tip.
TEST_F(KeysTest, AnIndicatorWhoseTipShowsOnATapIsAStopAndEnterShowsTheTip) {
  show(tight_column({button("before"),
                     tooltip("Speech is recognised on this computer.",
                             semantics(Value::map({{"role"_kw, "button"_kw}}), sized_box(40, 40, colored_box(kFace))),
                             std::chrono::seconds(8))
                         .with_key("indicator"_kw)}));
  const auto tip_shown = [this] {
    return testing::UiHarness::find_in(canvas.surface().root_node(), [](const RenderNode& n) {
             return n.element().kind_name() == "text"_kw &&
                    n.element().prop("text"_kw) == Value("Speech is recognised on this computer.");
           }) != nullptr;
  };
  canvas.setFocus();
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_EQ(focus({"before", "indicator"}), "indicator");
  EXPECT_FALSE(tip_shown());
  key(Qt::Key_Return);
  EXPECT_TRUE(tip_shown());
  EXPECT_EQ(focus({"before", "indicator"}), "indicator");
}

}  // namespace zorva::ui::keys_test
