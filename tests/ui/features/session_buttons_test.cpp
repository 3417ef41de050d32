// The two-press buttons: the delete-or-hide button's tooltips and faces, both countdowns on the
// fake frame clock (identity, restart, one timeout at the end, none when removed early, the
// drained share in pixels), busy and disabled states, and the toggle's lift under a pointer
// moved over a real canvas.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui::features::session_context {
namespace session_buttons_test {

using namespace literals;
using app::styles::qcolor;
using components::general::testing::ControlHarness;
using components::general::testing::decoration_of;
using components::general::testing::text_of;
using components::general::testing::text_style_of;
using components::general::testing::WindowHarness;
using ui::testing::near;
namespace themes = app::styles::themes;

// The frame length in whole milliseconds. The cast drops any fraction, and every duration in these
// tests is turned into a frame count with it.
constexpr int kFrameMs =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Surface::kFrameInterval).count());
// Rounds down, so the frames returned times kFrameMs never exceed ms. The tests below add or
// subtract a frame or two around this count to land just before or just after a countdown's end.
constexpr int frames(int ms) { return ms / kFrameMs; }

// What a pixel of color under looks like beneath the countdown light. Only the alpha of
// kCountdownColor is read, and the 255 fixes the light as white. Were the alpha 0.2, a channel of
// 100 would become 80 + 51 = 131.
QColor lit(QColor under) {
  const QColor light = QColor::fromRgba(kCountdownColor);
  const double a = light.alphaF();
  return QColor(qRound(under.red() * (1 - a) + 255 * a), qRound(under.green() * (1 - a) + 255 * a),
                qRound(under.blue() * (1 - a) + 255 * a));
}
const QColor kError = qcolor(themes::error_color);

// Props for a button that is armed unless told otherwise. The callbacks write "press" and
// "timeout" to the log of h, so show the button in the same harness that is passed here.
Value delete_props(ControlHarness& h, int seq, bool armed = true) {
  return Value::map({{"session-name"_kw, "Keep"},
                     {"armed?"_kw, armed},
                     {"confirm-seq"_kw, seq},
                     {"on-press"_kw, h.record("press")},
                     {"on-timeout"_kw, h.record("timeout")}});
}

TEST(DeleteSessionButton, TooltipsSpeakOfDeletingOnlyWhenNotHiding) {
  struct Case {
    const char* props;
    const char* tooltip;
  };
  // hide? picks the wording and armed? picks the "Press again" form. A missing name reads as empty
  // text and leaves its spaces behind: a trailing one in "Delete ", a double one in "Remove  from
  // your list".
  const std::vector<Case> cases = {
      {"{:session-name \"Keep\"}", "Delete Keep"},
      {"{:session-name \"Keep\" :hide? true}", "Remove Keep from your list"},
      {"{:session-name \"Keep\" :armed? true}", "Press again to permanently delete Keep"},
      {"{:session-name \"Keep\" :armed? true :hide? true}", "Press again to remove Keep from your list"},
      {"{}", "Delete "},
      {"{:hide? true}", "Remove  from your list"},
      {"{:hide? false :armed? true}", "Press again to permanently delete "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    // Checks the function alone first, then the same text on the tooltip node of the built button,
    // so a wrong text can be told from a wrong hookup.
    EXPECT_EQ(delete_session_tooltip(edn::read(c.props)), c.tooltip);
    ControlHarness h;
    h.show(delete_session_button(edn::read(c.props)));
    // ASSERT rather than EXPECT, because the next line dereferences the node. A failure here ends
    // the whole test, not just this case.
    ASSERT_NE(h.find("tooltip"), nullptr);
    EXPECT_EQ(h.find("tooltip")->element().prop("text"_kw), Value(c.tooltip));
  }
}

TEST(DeleteSessionButton, FacesAtRestArmedAndBusy) {
  struct Case {
    bool armed, loading;
    const char* glyph;
  };
  // A null glyph stands for the busy face, where the spinner is expected and no icon is checked.
  for (const Case& c : std::vector<Case>{{false, false, "delete_outline"},
                                         {true, false, "delete_forever"},
                                         {false, true, nullptr},
                                         {true, true, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << c.armed << c.loading);
    ControlHarness h;
    h.show(delete_session_button(delete_props(h, 1, c.armed).assoc("loading?"_kw, c.loading)));
    h.h.step(frames(300));  // fill and outline have moved
    EXPECT_EQ(ControlHarness::rect(h.find("ink-well")).size(), QSizeF(40, 40));
    EXPECT_EQ(h.find("confirm-countdown") != nullptr, c.armed) << "busy keeps the countdown while armed";
    EXPECT_EQ(h.find("circular-progress") != nullptr, c.loading);
    if (c.loading) {
      EXPECT_EQ(ControlHarness::rect(h.find("circular-progress")).size(), QSizeF(16, 16));
    }
    if (c.glyph != nullptr) {
      // The icon is drawn as text, so its code point is turned into a one-character UTF-8 string
      // to compare with what the text node holds.
      const char32_t cp = *icon_code_point(c.glyph);
      const RenderNode* glyph = h.find("text");
      EXPECT_EQ(text_of(glyph), QString::fromUcs4(&cp, 1).toStdString());
      EXPECT_EQ(color_from(text_style_of(glyph).get("color"_kw)), c.armed ? QColor(Qt::white) : kError);
    }
    // The face: error-coloured while armed, the page showing through at rest.
    const QColor face = h.h.pixel({4, 6});
    // The light loses 40 px in 4 s, so after 300 ms its edge is about 3 px down and y = 6 should
    // still be lit. The check accepts the plain error color as well.
    EXPECT_TRUE(c.armed ? near(face, kError) || near(face, lit(kError)) : near(face, Qt::black))
        << face.name().toStdString();
    // The middle of the 40 px square. A busy button must log nothing, even when armed.
    h.tap(QPointF(20, 20));
    EXPECT_EQ(h.log, c.loading ? std::vector<std::string>{} : std::vector<std::string>{"press"});
  }
}

TEST(DeleteSessionButton, CountdownDrainsToTheBottomAndTimesOutOnceAtTheEnd) {
  ControlHarness h;
  h.show(delete_session_button(delete_props(h, 1)));
  // The key ends in confirm-seq. It is the countdown's identity: the same key lets it run on,
  // another key starts a new one.
  EXPECT_EQ(h.find("confirm-countdown")->element().key(), Value("delete-session-confirm-1"));
  // Two frames short of half the 4 s window. The edge is then near y = 20 and moves 1 px per 100
  // ms, so the samples at 17 and 23 are clear of it on either side.
  h.h.step(frames(2000) - 2);
  // Half the height is still lit, from the bottom edge up.
  EXPECT_TRUE(near(h.h.pixel({4, 17}), kError, 4)) << h.h.pixel({4, 17}).name().toStdString();
  EXPECT_TRUE(near(h.h.pixel({4, 23}), lit(kError), 4)) << h.h.pixel({4, 23}).name().toStdString();
  EXPECT_TRUE(near(h.h.pixel({4, 36}), lit(kError), 4));
  // With F = frames(2000), 2F - 3 frames have been stepped by now and the log must be empty. Two
  // more make 2F - 1, and by then the timeout must have come.
  h.h.step(frames(2000) - 1);
  EXPECT_TRUE(h.log.empty()) << "not before the window ends";
  h.h.step(2);
  EXPECT_EQ(h.log, std::vector<std::string>{"timeout"});
  h.h.step(frames(5000));
  EXPECT_EQ(h.log, std::vector<std::string>{"timeout"}) << "exactly once";
}

TEST(DeleteSessionButton, NewSequenceRestartsRebuildKeepsRemovalSilences) {
  // A rebuild with the same number lets the countdown run on: it ends 4 s after the arming.
  {
    ControlHarness h;
    h.show(delete_session_button(delete_props(h, 1)));
    h.h.step(frames(2000));
    // Changes the name but not confirm-seq, so the button is rebuilt around a running countdown.
    // Had this restarted it, only about 2 s would have passed at the check below and the log would
    // be empty.
    h.show(delete_session_button(delete_props(h, 1).assoc("session-name"_kw, "Renamed")));
    h.h.step(frames(2000) - 2);
    EXPECT_EQ(h.log, std::vector<std::string>{"timeout"});
  }
  // A new number starts from full height.
  {
    ControlHarness h;
    h.show(delete_session_button(delete_props(h, 1)));
    h.h.step(frames(2000));
    h.show(delete_session_button(delete_props(h, 2)));
    // At half time the edge had passed y = 3, so light there again means the new countdown began
    // at the top.
    EXPECT_TRUE(near(h.h.pixel({4, 3}), lit(kError), 4)) << "full again";
    // This is about 5 s after the first arming. The old countdown would have ended at 4 s, so an
    // empty log shows that it was dropped and not left running beside the new one.
    h.h.step(frames(3000));
    EXPECT_TRUE(h.log.empty());
    h.h.step(frames(1000) + 1);
    EXPECT_EQ(h.log, std::vector<std::string>{"timeout"});
  }
  // Disarmed before the end: never.
  {
    ControlHarness h;
    h.show(delete_session_button(delete_props(h, 1)));
    // Stops 100 ms short of the end. The 8 s stepped after disarming cover that rest and a full
    // window besides.
    h.h.step(frames(3900));
    h.show(delete_session_button(delete_props(h, 1, false)));
    h.h.step(frames(8000));
    EXPECT_TRUE(h.log.empty());
  }
}

TEST(DeleteSessionButton, WithoutATimeoutAnArmedButtonStaysArmed) {
  ControlHarness h;
  h.show(delete_session_button(delete_props(h, 1).dissoc("on-timeout"_kw)));
  // Runs 2 s past the end of the window. Nothing but new props disarms the button: armed? is still
  // true, so the countdown node stays in the tree though its light is gone.
  h.h.step(frames(6000));
  EXPECT_NE(h.find("confirm-countdown"), nullptr);
  EXPECT_TRUE(near(h.h.pixel({4, 36}), kError, 4)) << "the light has run out, the face stays armed";
  h.tap(QPointF(20, 20));
  EXPECT_EQ(h.log, std::vector<std::string>{"press"});
}

Value toggle_props(ControlHarness& h, Value extra = Value::map({})) {
  Value p = Value::map({{"label"_kw, "Confirm"},
                        {"variant"_kw, "danger"_kw},
                        {"on-press"_kw, h.record("press")},
                        {"confirm-countdown?"_kw, true},
                        {"confirm-seq"_kw, 3},
                        {"on-confirm-timeout"_kw, h.record("timeout")}});
  // Entries of extra replace defaults with the same key, so a test names only what differs. An
  // empty extra leaves the defaults as they are.
  for (const auto& [k, v] : extra.entries()) p = std::move(p).assoc(k, v);
  return p;
}

TEST(SessionToggleButton, CountdownIdentityAndTheDrainTowardsTheLeft) {
  ControlHarness h;
  h.show(session_toggle_button(toggle_props(h)), 200);
  EXPECT_EQ(h.find("confirm-countdown")->element().key(), Value("session-confirm-3"));
  EXPECT_EQ(ControlHarness::rect(h.find("semantics")).height(), kToggleHeight);
  // The toggle's window is 3.2 s over a width of 200, so half time puts the edge near x = 100. It
  // moves 1 px every 16 ms, much faster than on the delete button, and the samples at 96 and 104
  // leave it little room.
  h.h.step(frames(1600) - 2);
  EXPECT_TRUE(near(h.h.pixel({96, 5}), lit(kError), 4)) << h.h.pixel({96, 5}).name().toStdString();
  EXPECT_TRUE(near(h.h.pixel({104, 5}), kError, 4)) << h.h.pixel({104, 5}).name().toStdString();
  h.h.step(frames(1600) - 1);
  EXPECT_TRUE(h.log.empty());
  h.h.step(2);
  EXPECT_EQ(h.log, std::vector<std::string>{"timeout"});
  h.h.step(frames(4000));
  EXPECT_EQ(h.log, std::vector<std::string>{"timeout"});

  // confirm-key replaces the "session-confirm" prefix of the identity, and the sequence number is
  // still appended.
  h.show(
      session_toggle_button(toggle_props(h, Value::map({{"confirm-key"_kw, "close-session"}, {"confirm-seq"_kw, 4}}))),
      200);
  EXPECT_EQ(h.find("confirm-countdown")->element().key(), Value("close-session-4"));
}

TEST(SessionToggleButton, RestartsOnANewSequenceNotOnARebuildAndStopsWhenRemoved) {
  ControlHarness h;
  h.show(session_toggle_button(toggle_props(h)), 200);
  h.h.step(frames(1600));
  h.show(session_toggle_button(toggle_props(h, Value::map({{"label"_kw, "Confirm!"}}))), 200);
  h.h.step(frames(1600) - 2);
  EXPECT_EQ(h.log, std::vector<std::string>{"timeout"}) << "the same identity ran on";

  // The harness is kept for the steps that follow, so the first timeout must go or the later
  // checks for an empty log would fail.
  h.log.clear();
  h.show(session_toggle_button(toggle_props(h, Value::map({{"confirm-seq"_kw, 4}}))), 200);
  h.h.step(frames(1600));
  h.show(session_toggle_button(toggle_props(h, Value::map({{"confirm-seq"_kw, 5}}))), 200);
  EXPECT_TRUE(near(h.h.pixel({190, 5}), lit(kError), 4)) << "full width again";
  // 200 ms short of the new countdown's end, but well past the moment when number 4 would have
  // timed out, 1.6 s after it was replaced.
  h.h.step(frames(3000));
  EXPECT_TRUE(h.log.empty());
  h.show(session_toggle_button(toggle_props(h, Value::map({{"confirm-countdown?"_kw, false}}))), 200);
  h.h.step(frames(8000));
  EXPECT_TRUE(h.log.empty()) << "removed before its end";
  EXPECT_EQ(h.find("confirm-countdown"), nullptr);

  // Without a timeout function the bar simply ends.
  h.show(
      session_toggle_button(toggle_props(h, Value::map({{"on-confirm-timeout"_kw, Value()}, {"confirm-seq"_kw, 6}}))),
      200);
  // Steps past the 3.2 s window, so the end is reached with a nil on-confirm-timeout, which must
  // be tolerated.
  h.h.step(frames(4000));
  EXPECT_TRUE(h.log.empty());
}

TEST(SessionToggleButton, BusyAndDisabledTakeNoTaps) {
  struct Case {
    const char* what;
    Value extra;
    bool spinner, active;
  };
  ControlHarness probe;
  // Only the differing props are kept here. The callbacks are added in the loop, where
  // toggle_props binds them to that case's own harness. An explicit false for disabled? does not
  // make a loading button active.
  const std::vector<Case> cases = {
      {"active", Value::map({}), false, true},
      {"loading, not disabled", Value::map({{"loading?"_kw, true}, {"disabled?"_kw, false}}), true, false},
      {"disabled", Value::map({{"disabled?"_kw, true}}), false, false},
      {"armed and loading keep the bar", Value::map({{"loading?"_kw, true}}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlHarness h;
    h.show(session_toggle_button(toggle_props(h, c.extra)), 200);
    EXPECT_EQ(h.find("circular-progress") != nullptr, c.spinner);
    EXPECT_EQ(h.all("text").empty(), c.spinner) << "the spinner replaces the label";
    // Loading and disabled dim the button alike, to 0.58. The countdown bar stays in all four
    // cases.
    EXPECT_EQ(h.find("opacity")->element().prop("opacity"_kw), Value(c.active ? 1.0 : 0.58));
    EXPECT_NE(h.find("confirm-countdown"), nullptr);
    h.tap(QPointF(100, 22));
    EXPECT_EQ(h.log, c.active ? std::vector<std::string>{"press"} : std::vector<std::string>{});
  }
}

TEST(SessionToggleButton, HoverThroughTheCanvasLiftsAnActiveButtonOnly) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    WindowHarness w({400, 200});
    w.show(padding(Insets::all(40), session_toggle_button(Value::map({{"label"_kw, "Close Session"},
                                                                      {"variant"_kw, "danger"_kw},
                                                                      {"loading?"_kw, busy},
                                                                      {"on-press"_kw, w.record("press")}}))),
           300);
    // Looks the node up again on every call, so a reading taken after a rebuild does not rest on
    // an old node pointer.
    const auto scale_of = [&] { return w.all("scale").at(0)->element().prop("scale"_kw).as_number(); };
    // Counts a shadow only if its alpha is above zero, so a fully transparent one in the
    // decoration is taken as no lift.
    const auto shadows = [&] {
      for (RenderNode* n : w.all("decorated-box"))
        for (const Shadow& sh : Decoration::from(n->element().prop("decoration"_kw)).shadows)
          if (sh.color.alpha() > 0) return true;
      return false;
    };
    EXPECT_EQ(scale_of(), 1.0);
    // The padding puts the button's top left corner at (40, 40), so this point is inside it, 22 px
    // below its top edge.
    const QPointF over(150, 62);
    QMouseEvent move(QEvent::MouseMove, over, w.canvas.mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.canvas, &move);
    // Lets the lift animation finish. Read earlier, the scale could be anywhere between 1.0 and
    // 1.02.
    w.settle();
    EXPECT_DOUBLE_EQ(scale_of(), busy ? 1.0 : 1.02);
    EXPECT_EQ(shadows(), !busy);
    // Still on the canvas but outside the button. The pointer leaves by an ordinary move, not by a
    // Leave event, so the canvas has to notice that the button is no longer under it.
    const QPointF away(390, 190);
    QMouseEvent leave(QEvent::MouseMove, away, w.canvas.mapToGlobal(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.canvas, &leave);
    w.settle();
    EXPECT_DOUBLE_EQ(scale_of(), 1.0);
    EXPECT_FALSE(shadows());
  }
}

}  // namespace session_buttons_test
}  // namespace zorva::ui::features::session_context
