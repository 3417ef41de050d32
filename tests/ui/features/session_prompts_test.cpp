// The two prompts over the session screen, offscreen on the fake clock: the inactivity banner
// following its UI value, and the lost-microphone prompt following a scripted input runtime, with
// its texts, accessible labels, answers and the two forms' layouts.
#include "ui/features/session_prompts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/action/session_inactivity.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/themes.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"
#include "ui/components/general_controls_support.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::features::session {
namespace session_prompts_test {

using namespace literals;
using components::general::testing::ControlHarness;
using components::general::testing::decoration_of;
using components::general::testing::insets_of;
using components::general::testing::text_of;
using components::general::testing::text_style_of;
namespace themes = app::styles::themes;

// The colour as a 64-bit integer, the form in which a text style holds it, so that the two compare
// equal as Values.
std::int64_t argb(app::styles::Color c) { return static_cast<std::int64_t>(c.argb); }

struct PromptsTest : ::testing::Test {
  ControlHarness c{{800, 600}};
  // Records the answers the prompt gives, as pairs of a generation and yes or no, for the tests to
  // read back.
  zorva::testing::FakeListeningActions actions;

  PromptsTest() { app::state::connection::init(app::state::db::default_conn_config()); }
  // Writes the notice into the UI entity with a transaction. The banner is not told directly; a
  // test has to step the harness before it looks at the result.
  static void set_notice(const Value& v) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/session-inactivity-notice"_kw, v}})}));
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (RenderNode* n : c.all("text")) out.push_back(text_of(n));
    return out;
  }
  // The labels of the semantics nodes that are buttons, in tree order.
  std::vector<std::string> button_labels() const {
    std::vector<std::string> out;
    // Read from the semantics nodes and not from the visible texts, because the spoken label of a
    // button is longer than its "No" or "Yes".
    for (RenderNode* n : c.all("semantics"))
      if (n->element().prop("role"_kw) == "button"_kw) out.push_back(to_text(n->element().prop("label"_kw)));
    return out;
  }
  // Finds a button by its full accessible label, or gives null.
  RenderNode* button(const std::string& label) const {
    for (RenderNode* n : c.all("semantics"))
      if (n->element().prop("role"_kw) == "button"_kw && to_text(n->element().prop("label"_kw)) == label) return n;
    return nullptr;
  }
};

// --- the inactivity banner -----------------------------------------------------------------------

TEST_F(PromptsTest, TheBannerFollowsTheNoticeWhoeverClearsIt) {
  c.show(inactivity_notice_banner());
  EXPECT_TRUE(c.all("text").empty());
  // Without a notice the banner must leave no gap in the screen that holds it, hence a box of no
  // size and not just an absence of text.
  EXPECT_EQ(ControlHarness::rect(c.find("sized-box")).size(), QSizeF(0, 0));

  set_notice("Zorva stopped listening.");
  c.h.step(2);
  const std::vector<std::string> shown = {kInactivityTitle, kInactivityText, ""};
  // Stops the test here if the count is wrong, since the lines below index into the list. Title
  // and text are compared with the fixed constants and not with the string just set.
  ASSERT_EQ(texts().size(), 3u);  // the close glyph is the third
  EXPECT_EQ(texts()[0], kInactivityTitle);
  EXPECT_EQ(texts()[1], kInactivityText);

  // A second close while it is shown: still one banner.
  set_notice("Zorva stopped listening again.");
  c.h.step(2);
  EXPECT_EQ(texts().size(), 3u);

  // Dismiss.
  RenderNode* close = nullptr;
  for (RenderNode* n : c.all("semantics"))
    if (n->element().prop("tooltip"_kw) == Value("Dismiss")) close = n;
  ASSERT_NE(close, nullptr);
  c.tap(close);
  // The button has to clear the stored value, not just hide the card; otherwise the banner would
  // come back at the next rebuild.
  EXPECT_TRUE(app::state::queries::ui_value("ui/session-inactivity-notice"_kw, Value()).is_nil());
  EXPECT_TRUE(c.all("text").empty());

  // Any other writer.
  set_notice("again");
  c.h.step(2);
  EXPECT_FALSE(c.all("text").empty());
  // Clears the notice through the action, with no tap on the banner, to show that the banner
  // follows the state and keeps no flag of its own.
  app::action::session_inactivity::dismiss_notice();
  c.h.step(2);
  EXPECT_TRUE(c.all("text").empty());
}

TEST_F(PromptsTest, TheBannersCard) {
  set_notice("x");
  c.show(inactivity_notice_banner(), 800);
  RenderNode* card = nullptr;
  // The card is told apart from other decorated boxes by its corner radius of 12. If that radius
  // changes, this search has to change with it.
  for (RenderNode* n : c.all("decorated-box"))
    if (decoration_of(n).radii[0] == 12) card = n;
  ASSERT_NE(card, nullptr);
  const Decoration d = decoration_of(card);
  EXPECT_EQ(d.fill, QColor::fromRgba(themes::bg_elevated.argb));
  EXPECT_EQ(d.borders[0].width, 1);
  EXPECT_EQ(d.borders[0].color, QColor::fromRgba(themes::warning_color.argb));
  ASSERT_EQ(d.shadows.size(), 1u);
  // The value is laid out as alpha, red, green, blue: black at 0x33 of 0xff, or 20 percent.
  EXPECT_EQ(d.shadows[0].color, QColor::fromRgba(0x33000000));
  EXPECT_EQ(d.shadows[0].offset, QPointF(0, 4));
  EXPECT_EQ(d.shadows[0].blur, 12);
  // 16 outside, the full width inside.
  EXPECT_EQ(ControlHarness::rect(card), QRectF(16, 16, 800 - 32, ControlHarness::rect(card).height()));
  const RenderNode* title = c.find("text", 0);
  const RenderNode* body = c.find("text", 1);
  // The card's margin of 16 plus its padding of 24 across and 16 down puts the title at (40, 32).
  EXPECT_EQ(ControlHarness::rect(title).topLeft(), QPointF(16 + 24, 16 + 16));
  EXPECT_EQ(ControlHarness::rect(body).top(), ControlHarness::rect(title).bottom() + 8);
  EXPECT_EQ(text_style_of(title).get("weight"_kw), Value(700));
  EXPECT_EQ(text_style_of(title).get("color"_kw), Value(argb(themes::text_primary)));
  EXPECT_EQ(text_style_of(body).get("color"_kw), Value(argb(themes::text_secondary)));
  // The close button sits 12 from the card's right edge, at the top.
  const QRectF card_rect = ControlHarness::rect(card);
  // The third text is the close glyph. It lies inside a larger button, so its edge is checked
  // against a limit, 784 - 12 = 772, and not an exact place.
  RenderNode* close = c.find("text", 2);
  EXPECT_LE(ControlHarness::rect(close).right(), card_rect.right() - 12);
  EXPECT_GT(ControlHarness::rect(close).left(), ControlHarness::rect(body).right());
}

// --- the lost-microphone prompt ------------------------------------------------------------------

TEST_F(PromptsTest, TheMessageAndButtonsOfEachDecision) {
  // The prompt is given no runtime as an argument, so the fake must be in place before the prompt
  // is shown.
  zorva::testing::FakeInputRuntime runtime;
  c.show(input_endpoint_loss_prompt());
  EXPECT_TRUE(c.all("text").empty()) << "no decision, no prompt";
  // A snapshot without a decision must change nothing, so that ordinary updates from the runtime
  // do not bring up a prompt.
  runtime->publish({});
  c.h.step(2);
  EXPECT_TRUE(c.all("text").empty());

  struct Case {
    const char* name;
    // Three states, not two: a label names the microphone, an empty string means a default exists
    // but has no name, and no value means there is nothing to switch to.
    std::optional<std::string> route;
    std::string message;
    std::vector<std::string> buttons;        // visible
    std::vector<std::string> button_labels;  // accessible
  };
  const std::vector<Case> cases = {
      {"a labelled route",
       "USB Headset",
       "Selected device could not be found. Start listening using USB Headset?",
       {"No", "Yes"},
       {"Don't switch microphones. Listening stays off.", "Start listening using USB Headset."}},
      {"an empty label",
       "",
       "Selected device could not be found. Start listening using the default microphone?",
       {"No", "Yes"},
       {"Don't switch microphones. Listening stays off.", "Start listening using the default microphone."}},
      {"no route",
       std::nullopt,
       "Selected device could not be found. No default microphone is available.",
       {"OK"},
       {"Acknowledge that no default microphone is available."}},
  };
  // Rises with each case, giving 11, 12 and 13, so an answer that still carried the previous
  // decision's generation would fail.
  std::int64_t generation = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    runtime->lose(++generation, k.route);
    c.h.step(2);
    // The message comes first in the tree and the buttons follow in reading order.
    std::vector<std::string> expected = {k.message};
    expected.insert(expected.end(), k.buttons.begin(), k.buttons.end());
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(button_labels(), k.button_labels);
    // One live container that speaks the message; the message itself is hidden.
    RenderNode* container = nullptr;
    // The live node is the one whose label assistive technology announces when it changes, so it
    // has to carry the message as well as the fixed opening words.
    for (RenderNode* n : c.all("semantics"))
      if (n->element().prop("live"_kw).truthy()) container = n;
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(to_text(container->element().prop("label"_kw)), "Microphone selection required. " + k.message);

    // Every button answers with the generation shown.
    actions->responses.clear();
    // The fake records an answer without withdrawing the decision, so the prompt stays up and the
    // second button can be tapped after the first.
    for (std::size_t i = 0; i < k.button_labels.size(); ++i) {
      RenderNode* b = button(k.button_labels[i]);
      ASSERT_NE(b, nullptr);
      c.tap(b);
    }
    std::vector<std::pair<std::int64_t, bool>> answers;
    // A lone "OK" answers false, just as "No" does; true comes from "Yes" alone.
    if (k.buttons.size() == 1)
      answers = {{generation, false}};
    else
      answers = {{generation, false}, {generation, true}};
    EXPECT_EQ(actions->responses, answers);
  }
}

// Escape answers the floating prompt as "No" (or "OK") does; the inline form leaves it alone.
TEST_F(PromptsTest, EscapeDeclinesTheFloatingPromptOnly) {
  zorva::testing::FakeInputRuntime runtime;
  // Connects key handling to the harness's surface, so escape() goes to whatever the shown tree
  // has registered there.
  KeyRouter keys(c.h.surface());
  for (const bool inline_form : {false, true}) {
    SCOPED_TRACE(inline_form ? "inline" : "floating");
    c.show(input_endpoint_loss_prompt(Value::map({{"inline?"_kw, inline_form}})));
    actions->responses.clear();
    // A different generation for each form, so an answer to the first decision can't be taken for
    // one to the second.
    runtime->lose(inline_form ? 8 : 7, "Mic");
    c.h.step(2);
    // The result says whether anything took the key. The inline form must return false, which
    // leaves Escape free for the screen around it.
    EXPECT_EQ(keys.escape(), !inline_form);
    using Answers = std::vector<std::pair<std::int64_t, bool>>;
    const Answers declined = inline_form ? Answers{} : Answers{{7, false}};
    EXPECT_EQ(actions->responses, declined);
  }
}

TEST_F(PromptsTest, AFloatingAndAnInlinePromptBothGoOnTheNextSnapshot) {
  zorva::testing::FakeInputRuntime runtime;
  // The loss comes before the prompts are shown, and no step follows: a new prompt must pick up
  // the decision that is already there.
  runtime->lose(4, "Mic");
  c.show(column({sized_box(800, 300, input_endpoint_loss_prompt()),
                 input_endpoint_loss_prompt(Value::map({{"inline?"_kw, true}}))}),
         800);
  ASSERT_EQ(texts().size(), 6u) << "two messages and two pairs of buttons";
  EXPECT_TRUE(runtime->controller.has_listeners());
  // An answer dismisses the decision; the runtime's off snapshot removes both.
  EXPECT_TRUE(runtime->dismissEndpointLoss(4));
  c.h.step(2);
  EXPECT_TRUE(c.all("text").empty());

  // Gone from the tree: the subscription goes with it.
  c.show(sized_box(10, 10));
  // A listener left behind would be called for a prompt that no longer exists.
  EXPECT_FALSE(runtime->controller.has_listeners());
}

TEST_F(PromptsTest, ARebuildKeepsTheSubscriptionUntilTheRuntimeChanges) {
  zorva::testing::FakeInputRuntime first;
  c.show(input_endpoint_loss_prompt());
  // Counts how often anyone has subscribed, not how many listeners there are now, so dropping the
  // subscription and taking it again on a rebuild would show as 2.
  EXPECT_EQ(first->subscriptions, 1);
  c.show(input_endpoint_loss_prompt());
  EXPECT_EQ(first->subscriptions, 1) << "the same runtime: the same subscription";
  {
    // The newer fake becomes the current runtime while first still exists, so the rebuild below
    // has to move the subscription from one to the other.
    zorva::testing::FakeInputRuntime second;
    second->lose(9, std::nullopt);
    c.show(input_endpoint_loss_prompt());
    EXPECT_EQ(second->subscriptions, 1);
    EXPECT_FALSE(first->controller.has_listeners());
    // With no route there is a message and one "OK", so two texts; a leftover from another
    // decision would add to them.
    EXPECT_EQ(texts().size(), 2u) << "the new runtime's decision";
    // The old runtime reports a loss after the move. The message must still be that of the new
    // one, which shows that the prompt no longer listens to the old.
    first->lose(3, "Old");
    c.h.step(2);
    EXPECT_EQ(texts().at(0), "Selected device could not be found. No default microphone is available.");
    // Takes the prompt out of the tree before second goes out of scope, so the subscription ends
    // while its runtime is still alive.
    c.show(sized_box(1, 1));
  }
}

TEST_F(PromptsTest, TheTwoFormsLayouts) {
  zorva::testing::FakeInputRuntime runtime;
  runtime->lose(2, "Mic");
  // Floating: a centred card at most 360 wide, the message in the primary text colour at 15.
  c.show(sized_box(800, 600, input_endpoint_loss_prompt()));
  RenderNode* card = nullptr;
  for (RenderNode* n : c.all("decorated-box"))
    if (decoration_of(n).radii[0] == 12) card = n;
  ASSERT_NE(card, nullptr);
  const QRectF r = ControlHarness::rect(card);
  EXPECT_LE(r.width(), 360);
  // The box is 800 by 600, so its centre is (400, 300); half a pixel is allowed for rounding.
  EXPECT_NEAR(r.center().x(), 400, 0.5);
  EXPECT_NEAR(r.center().y(), 300, 0.5);
  EXPECT_EQ(decoration_of(card).fill, QColor::fromRgba(themes::bg_elevated.argb));
  const RenderNode* message = c.find("text", 0);
  EXPECT_EQ(text_style_of(message).get("size"_kw), Value(15));
  EXPECT_EQ(text_style_of(message).get("color"_kw), Value(argb(themes::text_primary)));
  EXPECT_EQ(ControlHarness::rect(message).topLeft(), r.topLeft() + QPointF(24, 24));
  // This is the label of "No", which lies inside its button. The distance to the message is
  // therefore at least the 12 of the gap and may be more.
  const RenderNode* no = c.find("text", 1);
  // The buttons' boxes start 12 below the message.
  EXPECT_GE(ControlHarness::rect(no).top(), ControlHarness::rect(message).bottom() + 12);

  // Inline: no card, the warning colour at 13, no gap above the buttons, 8 below the block.
  c.show(column({input_endpoint_loss_prompt(Value::map({{"inline?"_kw, true}})), sized_box(10, 10)}), 600);
  // No decorated box may have the card's radius of 12, the mark by which the floating card was
  // found above.
  for (RenderNode* n : c.all("decorated-box")) EXPECT_NE(decoration_of(n).radii[0], 12);
  const RenderNode* inline_message = c.find("text", 0);
  EXPECT_EQ(text_style_of(inline_message).get("size"_kw), Value(13));
  EXPECT_EQ(text_style_of(inline_message).get("color"_kw), Value(argb(themes::warning_color)));
  EXPECT_EQ(ControlHarness::rect(inline_message).top(), 0);
  RenderNode* yes = button("Start listening using Mic.");
  ASSERT_NE(yes, nullptr);
  // The rectangle of the whole button and not of its label, so the edges can be compared exactly.
  // "Yes" is the last button and has to end at the full width of 600.
  const QRectF buttons = ControlHarness::rect(yes);
  EXPECT_EQ(buttons.top(), ControlHarness::rect(inline_message).bottom()) << "no gap above the buttons";
  EXPECT_EQ(buttons.right(), 600) << "aligned to the end";
  // The 10 by 10 box is the column's last child and so the last sized-box in the tree. Its top
  // shows how much room the prompt leaves below itself.
  const RenderNode* after = c.find("sized-box", c.all("sized-box").size() - 1);
  EXPECT_EQ(ControlHarness::rect(after).top(), buttons.bottom() + 8);
}

}  // namespace session_prompts_test
}  // namespace zorva::ui::features::session
