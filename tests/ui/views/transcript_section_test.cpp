// The live transcript section offscreen over the store and the live-line cells, in fake time: the
// desktop and mobile forms, typing a growing live line, a run-snapshot change that leaves the text
// alone, the history button; and the recognition provider indicator.
#include "ui/views/transcript_section.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <functional>
#include <limits>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_transcripts.h"
#include "app/styles/themes.h"
#include "app/sync/live_lines.h"
#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/views/asr_provider_indicator.h"
#include "ui/views/transcript_typewriter.h"

namespace zorva::ui::views::session {
namespace transcript_section_test {

namespace state = app::state;
namespace queries = app::state::queries;
using testing::UiHarness;

// One finished line spoken by member "m1", shown as "Ada". It starts at second 1; the lines added
// by the tests start at seconds 5 and 9 and so come after it.
constexpr const char* kWire =
    "{:session/id \"s1\" :session/host \"u1\""
    " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
    "                    :session-membership/display-name \"Ada\" :session-membership/status :present}]"
    " :session/transcripts"
    " [{:session-transcript/id \"t1\" :session-transcript/text \"The door creaks open.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\" :session-transcript/final? true"
    "   :session-transcript/speaker-member \"m1\"}]}";

// The lookup is dereferenced unchecked, so the name has to be a known icon. The conversion goes
// through UCS-4 because an icon's code point need not fit in one UTF-16 unit.
std::string glyph(const char* name) {
  const char32_t cp = *icon_code_point(name);
  return QString::fromUcs4(&cp, 1).toStdString();
}

// Text nodes showing the glyph.
std::vector<RenderNode*> icons(const UiHarness& h, const char* name) {
  std::vector<RenderNode*> out;
  for (RenderNode* n : h.find_all("text"_kw))
    if (n->element().prop("text"_kw) == Value(glyph(name))) out.push_back(n);
  return out;
}

RenderNode* box(const UiHarness& h) { return h.find("session/transcript-box"_kw); }

// Reads the typewriter's output rather than the paragraph, so the text has neither the speaker's
// name nor the provisional marker. No lines give an empty string.
std::string shown_last_text() {
  const Value lines = animated_transcript_lines()->value();
  return lines.empty() ? std::string() : std::string(lines.nth(lines.count() - 1).get("text"_kw).as_string());
}

// Runs the section on a real store and the process-wide live-line and typewriter cells, which is
// why both ends of a test clear them.
class Section : public ::testing::Test {
 protected:
  // The typewriter and both live-line cells are emptied first, so nothing from an earlier test is
  // laid over the fresh store. The session is stored before it is made current.
  void SetUp() override {
    reset_transcript_animation();
    queries::publish_live_user_transcripts(Value());
    queries::publish_remote_live_transcripts(Value());
    state::connection::init(state::db::default_conn_config());
    state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(kWire)),
                                    edn::read("{:resolve-existing-refs? true}"));
    // The section is built without a session argument in most tests, so it finds the session
    // through these values.
    state::transactions::set_ui_many(edn::read("{:ui/current-user-id \"u1\" :ui/current-session-id \"s1\"}"));
  }
  // The section is unmounted first; otherwise it would still be listening while the cells are
  // emptied.
  void TearDown() override {
    h.mount(sized_box(1, 1));
    queries::publish_live_user_transcripts(Value());
    reset_transcript_animation();
  }
  // The width is fixed and the height left free, with the section in the top left corner, so the
  // rectangles in the tests can be read as plain distances from the origin. Three steps let the
  // first frames settle.
  void show(Element e) {
    h.mount(align(Alignment::top_left(), sized_box(800, std::nullopt, std::move(e))));
    h.step(3);
  }
  // Stores a final line of Ada's.
  static void add_line(const std::string& id, const std::string& text, const std::string& started_at) {
    // The speaker is given by membership id, as in the wire data above.
    const Value line = Value::map({{"session-transcript/id"_kw, id},
                                   {"session-transcript/text"_kw, text},
                                   {"session-transcript/started-at"_kw, edn::read("#inst \"" + started_at + "\"")},
                                   {"session-transcript/final?"_kw, true},
                                   {"session-transcript/speaker-member"_kw, "m1"}});
    state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(Value::map(
                                        {{"session/id"_kw, "s1"}, {"session/transcripts"_kw, Value::vector({line})}})),
                                    edn::read("{:resolve-existing-refs? true}"));
  }
  UiHarness h{{800, 400}};
};

TEST_F(Section, DesktopForm) {
  show(transcript_section());
  const QRectF b = UiHarness::rect(box(h));
  // The margin is 16 on each side: 16 + 85 + 16 gives the strip height of 117 checked further
  // down.
  EXPECT_EQ(b, QRectF(16, 16, 800 - 32, 85));
  ASSERT_EQ(icons(h, "receipt_long").size(), 1u);
  // The button sits in the top right corner of the strip's inner area.
  const QRectF button = UiHarness::rect(h.find("semantics"_kw));
  // The button shares the box's top right corner: 800 - 16 across and 16 down.
  EXPECT_EQ(button.topRight(), QPointF(800 - 16, 16));
  EXPECT_EQ(button.size(), QSizeF(48, 48));
  // The strip is the box and its margins (117 ≥ 112); no indicator while idle.
  EXPECT_EQ(UiHarness::rect(h.find("column"_kw)).height(), 117);
  // A point inside the box must have been painted, which the layout checks do not show.
  EXPECT_TRUE(h.pixel({400, 60}).alpha() > 0);

  // The right inset narrows the box to 800 - 32 - 24 = 744 and moves the button along with its
  // edge, to 760. The height remains 85 in spite of the scale of 2.
  show(transcript_section(Value(), false, 2.0, 24));
  EXPECT_EQ(UiHarness::rect(box(h)), QRectF(16, 16, 800 - 32 - 24, 85));  // the scale is not read
  EXPECT_EQ(UiHarness::rect(h.find("semantics"_kw)).right(), 800 - 16 - 24);
}

TEST_F(Section, MobileForm) {
  show(transcript_section(Value(), true, 1.5, 30));
  // Here the scale is applied: the margin is 16 * 1.5 = 24 and the height 51 * 1.5 = 76.5. The
  // inset of 30 has no effect on the width, which is 800 less the two margins.
  EXPECT_EQ(UiHarness::rect(box(h)), QRectF(24, 24, 800 - 48, 76.5));
  EXPECT_TRUE(icons(h, "receipt_long").empty());
  // This status gives the indicator a glyph in the desktop form, so its absence below is due to
  // the mobile form and not to the status.
  state::transactions::set_ui_value("ui/asr-lifecycle"_kw, edn::read("{:indicator-status :local}"));
  h.step(2);
  EXPECT_TRUE(icons(h, "devices").empty());
}

TEST_F(Section, IndicatorRowFollowsTheRunSnapshotWithoutTouchingTheText) {
  show(transcript_section(Value(), false, 1.0, 10));
  // Lets the stored line finish typing, so that any later change to the text or the animation must
  // come from the status.
  h.step(200);
  EXPECT_EQ(shown_last_text(), "The door creaks open.");
  const RenderNode* paragraph = h.find("text"_kw);
  ASSERT_NE(paragraph, nullptr);
  const Value text_before = paragraph->element().prop("spans"_kw);
  // The time the typewriter last saw new text; it must not move when only the status changes.
  const Value arrival = transcript_last_arrival_ms()->value();

  state::transactions::set_ui_value("ui/asr-lifecycle"_kw,
                                    edn::read("{:indicator-status :cloud :slow-partial-count 2}"));
  h.step(2);
  ASSERT_EQ(icons(h, "cloud_queue").size(), 1u);
  const QRectF indicator = UiHarness::rect(icons(h, "cloud_queue")[0]);
  // Right-aligned 12 + inset from the edge, 8 below the 117-high strip, centred in its 40 × 40 box.
  const QRectF strip = UiHarness::rect(h.find("decorated-box"_kw));
  EXPECT_EQ(strip.bottom(), 117);
  // The right edge is 800 - 22 - 10 = 768: 22 is the margin of 12 with the inset of 10, and the
  // remaining 10 is half the difference between the box of 40 and the glyph of 20.
  EXPECT_NEAR(indicator.right(), 800 - 22 - (40 - 20) / 2.0, 0.01);
  EXPECT_GE(indicator.top(), 117 + 8);
  // The paragraph is looked up again, so the comparison holds even if its node has been replaced.
  EXPECT_EQ(h.find("text"_kw)->element().prop("spans"_kw), text_before);
  EXPECT_EQ(transcript_last_arrival_ms()->value(), arrival);
  // A status change mistaken for new text would have started the typewriter again.
  EXPECT_EQ(is_transcript_animation_running()->value(), Value(false));

  state::transactions::set_ui_value("ui/asr-lifecycle"_kw, edn::read("{:indicator-status :idle}"));
  h.step(2);
  EXPECT_TRUE(icons(h, "cloud_queue").empty());
}

// The same live segment is published twice with a longer text, and the difference has to appear
// bit by bit.
TEST_F(Section, AGrowingLiveLineIsTyped) {
  show(transcript_section());
  h.step(200);
  const auto publish = [](const char* text) {
    // Segment id and start time are the same in each call, so the second publication extends the
    // existing line instead of adding another. Neither final flag is set, which keeps it
    // provisional.
    queries::publish_live_user_transcripts(Value::map(
        {{"session-id"_kw, "s1"},
         {"lines"_kw, Value::map({{"seg-1", Value::map({{"text"_kw, text},
                                                        {"started-at"_kw, edn::read("#inst \"2024-01-01T00:00:05Z\"")},
                                                        {"local-final?"_kw, false},
                                                        {"server-final?"_kw, false}})}})}}));
  };
  publish("we walked");
  h.step(400);
  EXPECT_EQ(shown_last_text(), "we walked");

  publish("we walked into the cellar");
  std::vector<std::string> seen;
  // The loop ends when the text is complete or after 200 steps, so a typewriter that stalls fails
  // the checks below instead of hanging the test.
  for (int i = 0; i < 200 && shown_last_text() != "we walked into the cellar"; ++i) {
    h.step();
    // Steps in which nothing was typed are skipped, so the count of entries is the count of
    // visible changes.
    if (seen.empty() || seen.back() != shown_last_text()) seen.push_back(shown_last_text());
  }
  ASSERT_GE(seen.size(), 5u) << "typed in steps";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // newer text begins with the older one.
    EXPECT_EQ(seen[i].rfind(seen[i - 1], 0), 0u)
        << "only new characters are added: " << seen[i - 1] << " -> " << seen[i];
  }
  EXPECT_EQ(seen.back(), "we walked into the cellar");
  // The typewriter's cell may be a frame ahead of the paragraph, so one more step lets the
  // paragraph catch up.
  h.step();
  // The paragraph shows it with the provisional marker.
  const Value spans = h.find("text"_kw)->element().prop("spans"_kw);
  std::string last_line;
  // The last line ends in three spans, the name and the two text parts. The count relies on a
  // provisional line having no annotation span.
  for (std::size_t i = spans.count() - 3; i < spans.count(); ++i) last_line += spans.nth(i).get("text"_kw).as_string();
  EXPECT_EQ(last_line, "Ada: we walked into the cellar...");
}

TEST_F(Section, HistoryButtonOpensTheHistory) {
  show(transcript_section());
  PointerRouter router(h.surface());
  // The glyph's centre lies inside the button round it, so the press goes through the button's own
  // gesture handling.
  const QPointF at = UiHarness::rect(icons(h, "receipt_long")[0]).center();
  // Press and release at the same point make a tap, not a drag.
  router.press(at);
  router.release(at);
  h.step();
  // The tap does its work by writing to the store; that value, not a new view, is what is checked.
  EXPECT_EQ(queries::ui_value("ui/fullscreen-view"_kw, Value()), Value("transcript-history"_kw));
}

// A stored line arriving rebuilds the section; the history button, the same as before, is left
// as it was: no frame while the line is typed repaints it.
TEST_F(Section, ANewStoredLineLeavesTheHistoryButtonUnpainted) {
  show(transcript_section());
  h.step(200);
  // Taken before the change, while the layout is at rest.
  const QPoint button = UiHarness::rect(icons(h, "receipt_long")[0]).center().toPoint();
  QRegion damage;
  // Adds up the repainted areas of all frames during typing, so a single stray repaint of the
  // button is enough to fail.
  h.surface().set_frame_listener([&](const QRegion& r) { damage += r; });
  add_line("t2", "It was dark.", "2024-01-01T00:00:09Z");
  h.step(200);
  // The listener refers to a local variable and has to be removed before that goes out of scope.
  h.surface().set_frame_listener(nullptr);
  EXPECT_EQ(shown_last_text(), "It was dark.");
  // Guards against passing for the wrong reason: with no repainting at all the button would be
  // untouched too.
  EXPECT_FALSE(damage.isEmpty());
  EXPECT_FALSE(damage.contains(button)) << "button at " << button.x() << "," << button.y();
}

// A stored line arriving rebuilds the box and the watches above it, nothing else of the section:
// the strip round it, the history button and the indicator row stay as they were.
TEST_F(Section, ANewStoredLineRebuildsOnlyTheBoxAndTheWatchesAboveIt) {
  // The indicator is made visible so that its row exists and would be counted if it were rebuilt.
  state::transactions::set_ui_value("ui/asr-lifecycle"_kw, edn::read("{:indicator-status :cloud}"));
  show(transcript_section());
  h.step(200);
  ASSERT_EQ(icons(h, "cloud_queue").size(), 1u);
  // The box's subtree and the watches above it.
  RenderNode* lines = box(h);
  ASSERT_NE(lines, nullptr);
  // The upper limit for the builds: each node in the box's subtree once, and each watch on the way
  // up to the root once.
  std::size_t under = 0;
  // The lambda calls itself, which needs a named std::function to capture.
  const std::function<void(const RenderNode&)> count = [&](const RenderNode& n) {
    ++under;
    for (std::size_t i = 0; i < n.child_count(); ++i) count(n.child(i));
  };
  count(*lines);
  for (const RenderNode* n = lines->parent(); n != nullptr; n = n->parent())
    if (n->element().kind_name() == "watch"_kw) ++under;

  const std::uint64_t before = h.surface().builds();
  add_line("t2", "It was dark.", "2024-01-01T00:00:09Z");
  // A single step, so the builds of one frame are compared with the limit.
  h.step();
  // The lower bound shows that the new line did cause a rebuild; without it the limit would hold
  // trivially.
  EXPECT_GT(h.surface().builds(), before);
  EXPECT_LE(h.surface().builds() - before, under);
}

// Another member's recogniser flooding the stream with live lines: the section builds nothing
// between two frames, then once from the newest lines only, however many came.
TEST_F(Section, AFloodOfLiveLinesIsDrawnOncePerFrameFromTheNewestLines) {
  show(transcript_section());
  h.step(200);
  const std::uint64_t before = h.surface().builds();
  // Each message has its own segment id, so none replaces an earlier one and the 3000 lines have
  // to be held back by the limit on live lines.
  for (int i = 0; i < 3000; ++i)
    app::sync::reconcile::apply_transcript_mini_sync(Value::map({{"message-type"_kw, "transcript-mini-sync"_kw},
                                                                 {"session-id"_kw, "s1"},
                                                                 {"speaker-user-id"_kw, "u2"},
                                                                 {"segment-id"_kw, i},
                                                                 {"text"_kw, "line " + std::to_string(i)},
                                                                 {"final?"_kw, false}}));
  EXPECT_EQ(h.surface().builds(), before) << "nothing is built between frames";
  h.step();
  EXPECT_GT(h.surface().builds(), before);
  // The second step must add nothing to this count, or part of the flood would have been carried
  // over into another frame.
  const std::uint64_t one_frame = h.surface().builds();
  h.step();
  EXPECT_EQ(h.surface().builds(), one_frame) << "the flood is drawn in one frame";
  // The stored and live rows are merged directly here to see what the limit has left, independent
  // of what is drawn.
  const Value rows =
      queries::overlay_live_transcripts(queries::session_transcript_data(state::connection::db(), "s1"),
                                        queries::live_user_transcripts(), queries::remote_live_transcripts());
  EXPECT_EQ(rows.count(), 1 + app::sync::reconcile::kMaxLiveLines) << "the stored line and the newest live ones";
  // The last line sent has survived, so it is the oldest ones that were discarded.
  EXPECT_EQ(rows.nth(rows.count() - 1).get("session-transcript/text"_kw), Value("line 2999"));
}

// --- the provider indicator ------------------------------------------------------------------

class Indicator : public ::testing::Test {
 protected:
  // No size is imposed, so the indicator takes its own, which the 40 by 40 check depends on.
  void show(Element e) {
    h.mount(align(Alignment::top_left(), std::move(e)));
    h.step();
  }
  // An indicator without a semantics node reads as an empty label instead of failing on a null
  // pointer.
  std::string label() const {
    const RenderNode* s = h.find("semantics"_kw);
    return s ? std::string(s->element().prop("label"_kw).as_string()) : std::string();
  }
  // The error-coloured dots drawn.
  int slow_dots() const {
    // The dots are recognised by size alone, so this works only while the wake dot has a different
    // size.
    int n = 0;
    for (const RenderNode* d : h.find_all("decorated-box"_kw))
      if (UiHarness::rect(d).size() == QSizeF(kSlowPartialDotSize, kSlowPartialDotSize)) ++n;
    return n;
  }
  UiHarness h{{200, 200}};
};

TEST_F(Indicator, NothingWithoutAGlyph) {
  // The message, count and wake flag are all set, so the status alone decides. The last status is
  // the string "local" and not the keyword, and it gets no glyph either.
  for (const Value& status : {Value("idle"_kw), Value("paused"_kw), Value(), Value("local")})
    EXPECT_TRUE(asr_provider_indicator(status, Value("msg"), Value(3), Value(true)).is_empty()) << edn::print(status);
}

TEST_F(Indicator, MessageGlyphAndDots) {
  // With a nil message the default sentence is used, for the label and the tooltip alike.
  show(asr_provider_indicator("cloud"_kw, Value(), Value(), Value()));
  EXPECT_EQ(label(), "Speech recognition is preparing.");
  EXPECT_EQ(h.find("tooltip"_kw)->element().prop("text"_kw), Value("Speech recognition is preparing."));
  EXPECT_EQ(h.find("semantics"_kw)->element().prop("role"_kw), Value("button"_kw));
  EXPECT_EQ(icons(h, "cloud_queue").size(), 1u);
  EXPECT_EQ(UiHarness::rect(h.find("semantics"_kw)).size(), QSizeF(40, 40));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value count;
    int dots;
  };
  // The count is cut to a whole number and limited to three: 2.9 gives 2, 0.99 gives 0 and 7 gives
  // 3. NaN, a number far too large for an integer and a string all give no dots.
  const Case cases[] = {{Value(0), 0},   {Value(), 0},     {Value(1), 1},   {Value(2), 2},     {Value(7), 3},
                        {Value(2.9), 2}, {Value(0.99), 0}, {Value(nan), 0}, {Value(1e300), 0}, {Value("5"), 0}};
  for (const Case& c : cases) {
    show(asr_provider_indicator("error"_kw, Value("Lost the connection."), c.count, Value()));
    EXPECT_EQ(slow_dots(), c.dots) << edn::print(c.count);
    EXPECT_EQ(label(), "Lost the connection.");
    EXPECT_EQ(icons(h, "error_outline").size(), 1u);
  }
}

TEST_F(Indicator, WakeDotShowsForAnyTruthyFlag) {
  // Only nil and false are untrue here, so the number 0 shows the dot just as true does.
  for (const Value& flag : {Value(true), Value("yes"), Value(0), Value(false), Value()}) {
    show(asr_provider_indicator("local"_kw, Value("On device."), Value(), flag));
    // Looked up anew in each round, because every call of show mounts another tree.
    const RenderNode* glyph = icons(h, "devices")[0];
    int wake = 0;
    for (const RenderNode* d : h.find_all("decorated-box"_kw)) {
      const QRectF r = UiHarness::rect(d);
      if (r.size() == QSizeF(kWakeDotSize, kWakeDotSize)) {
        ++wake;
        // The dot starts 3 to the right of the glyph, with a small allowance for fractions.
        EXPECT_NEAR(r.left(), UiHarness::rect(glyph).right() + 3, 0.01);
        // Compared with a tolerance, since the dot is small and its drawn pixels may be blended.
        EXPECT_TRUE(testing::near(h.pixel(r.center()), QColor::fromRgba(app::styles::themes::success_color.argb), 8));
      }
    }
    EXPECT_EQ(wake, flag.truthy() ? 1 : 0) << edn::print(flag);
  }
  // The dot looks the same for any argument of the two tried, so the flag decides whether it is
  // there and not how it looks.
  EXPECT_TRUE(slow_partial_dot(Value(1)).equals(slow_partial_dot(Value(false))));
}

}  // namespace transcript_section_test
}  // namespace zorva::ui::views::session
