// The session card: its title forms (plain, renamable, the inline field), the header's marks and
// buttons, the action row with and without the delete-or-hide button, the expanded form, the
// location frame and its scope, and the rename field on a real window (focus, edits, Enter).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/session_context_session_card.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::features::session_context {
namespace session_card_test {

using namespace literals;
using app::styles::qcolor;
using components::general::testing::ControlHarness;
using components::general::testing::text_of;
using components::general::testing::text_style_of;
using components::general::testing::WindowHarness;
namespace themes = app::styles::themes;

// Every model in the tests below is built against this viewer: a session hosted by "u-me" is the
// viewer's own, "s-1" is the current one, and "Ada" is the name its subtitle shows. It must stay
// above kOwnCurrent and kOtherListed, because constants in one source file are initialised from
// top to bottom and both of them read it through model_of.
const Value kViewer =
    edn::read("{:current-user-id \"u-me\" :current-session-id \"s-1\" :current-user-display-name \"Ada\"}");

// The session text uses namespaced keys such as :session/name, while the model that comes back is
// read with plain ones such as :name.
Value model_of(const char* session) { return session_card_model(edn::read(session), kViewer); }
// Own and current at once, so it qualifies for renaming and for removal, and its title takes the
// accent colour. The host is a bare user id here.
const Value kOwnCurrent =
    model_of("{:session/id \"s-1\" :session/name \"Keep\" :session/host \"u-me\" :session/location \"Forest\"}");
// Differs from kOwnCurrent in both respects: another id than the current session's and another
// host. The host is a map with a display name, and there is no location.
const Value kOtherListed =
    model_of("{:session/id \"s-9\" :session/name \"Far\" :session/host {:user/id \"u-2\" :user/display-name \"Bo\"}}");

// Reads each tooltip's text as a string, so the tests can match whole tips through has_tooltip or
// just their opening words.
std::vector<std::string> tooltips(const ControlHarness& h) {
  std::vector<std::string> out;
  for (RenderNode* n : h.all("tooltip")) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}
bool has_tooltip(const ControlHarness& h, const std::string& t) {
  const auto all = tooltips(h);
  return std::find(all.begin(), all.end(), t) != all.end();
}
// Returns the first text node whose content equals the argument exactly, or nullptr. That makes it
// usable both as a presence check and as a way to reach the node; tests that go on to read a style
// from the result need the text to be on the card.
RenderNode* text_node(const ControlHarness& h, const std::string& content) {
  for (RenderNode* n : h.all("text"))
    if (text_of(n) == content) return n;
  return nullptr;
}
// The label is compared as a Value, so a semantics node that has no label simply does not match.
// The result is nullptr when none does.
RenderNode* semantics_labelled(const ControlHarness& h, const std::string& label) {
  for (RenderNode* n : h.all("semantics"))
    if (n->element().prop("label"_kw) == Value(label)) return n;
  return nullptr;
}
// The tests find this box by its pure red pixels, so nothing else on the card may be drawn in that
// colour. Its size is repeated in their arithmetic: 280 is the width counted along a pixel line,
// and 44 the height subtracted from the foot of the expanded card.
Element red_action() { return sized_box(280, 44, colored_box(Qt::red)); }

// The frame watches the store's frame settings: a fresh connection per test.
class SessionCard : public ::testing::Test {
 protected:
  void SetUp() override { app::state::connection::init(app::state::db::default_conn_config()); }
};
using SessionCardWindow = SessionCard;

// The rows show that a renamable title needs both an own session and a handler. The first keeps
// the handler but has another host, the third has the right host but a nil handler, and both come
// out plain. Editing replaces either form with the field.
TEST_F(SessionCard, TitleForms) {
  struct Case {
    const char* what;
    Value model;
    Value extra;
    // Exactly one form applies to a card, so each check below compares with one of these and must
    // hold in both directions.
    enum { plain, renamable, field } form;
  };
  const std::vector<Case> cases = {
      {"another host's session: plain", kOtherListed, Value::map({}), Case::plain},
      {"own session with a rename handler", kOwnCurrent, Value::map({}), Case::renamable},
      {"own session without a rename handler (a listed card)", kOwnCurrent,
       Value::map({{"on-begin-rename"_kw, Value()}}), Case::plain},
      {"editing", kOwnCurrent, Value::map({{"name-editing?"_kw, true}}), Case::field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlHarness h;
    Value props =
        Value::map({{"model"_kw, c.model}, {"on-begin-rename"_kw, h.record("begin")}, {"name-draft"_kw, "Draft"}});
    // The extras are laid over the common props, so a row can replace a key set above. The nil
    // given for :on-begin-rename overwrites the recorder, which is how a card without a handler is
    // made.
    for (const auto& [k, v] : c.extra.entries()) props = std::move(props).assoc(k, v);
    h.show(session_card(props), 500);
    const std::string name(c.model.get("name"_kw).as_string());
    // The draft is "Draft" and not the session's name, so a text reading "Keep" can only be the
    // title itself. It has to be gone while the field is shown.
    EXPECT_EQ(text_node(h, name) != nullptr, c.form != Case::field);
    EXPECT_EQ(has_tooltip(h, "Rename session"), c.form == Case::renamable);
    EXPECT_EQ(semantics_labelled(h, "Rename session " + name) != nullptr, c.form == Case::renamable);
    EXPECT_EQ(h.find("text-field") != nullptr, c.form == Case::field);
    EXPECT_EQ(has_tooltip(h, "Save session name"), c.form == Case::field);
    EXPECT_EQ(has_tooltip(h, "Cancel renaming"), c.form == Case::field);
    if (c.form == Case::field) {
      // The key is built from the session's id, "s-1" giving "s-1-rename", so it does not depend
      // on the name or the draft being edited.
      EXPECT_EQ(h.find("text-field")->element().key(), Value("s-1-rename"));
    }
    if (c.form != Case::field) {
      const RenderNode* title = text_node(h, name);
      const Value style = text_style_of(title);
      EXPECT_EQ(style.get("size"_kw), Value(18));
      EXPECT_EQ(style.get("weight"_kw), Value(700));
      // Both non-editing forms are tapped. The plain title of another host's session must log
      // nothing even though its props do hold the recorder.
      h.tap(title);
      EXPECT_EQ(h.log, c.form == Case::renamable ? std::vector<std::string>{"begin"} : std::vector<std::string>{});
    }
  }
}

// The four rows are all the combinations of home and current, which shows that the two marks are
// independent of each other and that the title's colour follows only the current one.
TEST_F(SessionCard, HeaderMarksSubtitleAndTitleColour) {
  struct Case {
    const char* session;
    bool home, current;
  };
  const std::vector<Case> cases = {
      {"{:session/id \"s-1\" :session/name \"T\" :session/host \"u-me\" :session/home? true}", true, true},
      {"{:session/id \"s-1\" :session/name \"T\" :session/host \"u-me\"}", false, true},
      {"{:session/id \"s-2\" :session/name \"T\" :session/host \"u-me\" :session/home? true}", true, false},
      {"{:session/id \"s-2\" :session/name \"T\" :session/host \"u-2\"}", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    ControlHarness h;
    h.show(session_card(Value::map({{"model"_kw, model_of(c.session)}})), 500);
    // The home mark is checked twice, as a tooltip and as a semantics label, so that it is also
    // announced to assistive tools and not only shown on hover.
    EXPECT_EQ(has_tooltip(h, "Home Session"), c.home);
    EXPECT_EQ(has_tooltip(h, "You are in this session"), c.current);
    EXPECT_EQ(semantics_labelled(h, "Home Session") != nullptr, c.home);
    const QColor title_color = qcolor(c.current ? themes::accent_primary : themes::text_primary);
    EXPECT_EQ(color_from(text_style_of(text_node(h, "T")).get("color"_kw)), title_color);
    // The subtitle: the user's own name on their sessions, none for a host given as an id.
    const bool own = std::string(c.session).find("u-me") != std::string::npos;
    const RenderNode* subtitle = text_node(h, "Ada");
    EXPECT_EQ(subtitle != nullptr, own);
    if (subtitle != nullptr) {
      EXPECT_EQ(text_style_of(subtitle), app::styles::styles::shell_subtitle_text());
      // One line keeps a long host name from making the header taller.
      EXPECT_EQ(subtitle->element().prop("max-lines"_kw), Value(1));
    }
  }
}

// The same editing card is built twice, idle and with a rename running. While it runs the ring
// appears, the field turns read-only, and neither button may reach its handler.
TEST_F(SessionCard, EditingHeaderButtonsAndTheBusyRing) {
  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading);
    ControlHarness h;
    h.show(session_card(Value::map({{"model"_kw, kOwnCurrent},
                                    {"name-editing?"_kw, true},
                                    {"rename-loading?"_kw, loading},
                                    {"on-name-submit"_kw, h.record("submit")},
                                    {"on-name-cancel"_kw, h.record("cancel")}})),
           500);
    EXPECT_EQ(h.find("circular-progress") != nullptr, loading);
    EXPECT_EQ(h.find("text-field")->element().flag("read-only"_kw), loading);
    if (loading) {
      const RenderNode* ring = h.find("circular-progress");
      EXPECT_EQ(ControlHarness::rect(ring).size(), QSizeF(18, 18));
      EXPECT_EQ(ring->element().prop("stroke-width"_kw), Value(2.0));
    }
    // The two buttons are recognised by different properties, Cancel by its tooltip and Save by
    // its label. The enabled flag is compared with true or false exactly, so a missing flag would
    // not pass for a disabled button.
    for (const RenderNode* n : h.all("semantics")) {
      const Value tip = n->element().prop("tooltip"_kw);
      const Value label = n->element().prop("label"_kw);
      if (tip == Value("Cancel renaming") || label == Value("Save session name")) {
        EXPECT_EQ(n->element().prop("enabled"_kw), Value(!loading));
      }
    }
    // Save comes before Cancel in this list, so the idle card logs "submit" and then "cancel". On
    // the busy card the same loop must leave the log empty.
    for (const char* tip : {"Save session name", "Cancel renaming"})
      for (RenderNode* t : h.all("tooltip"))
        if (t->element().prop("text"_kw) == Value(tip)) h.tap(t);
    const std::vector<std::string> expected =
        loading ? std::vector<std::string>{} : std::vector<std::string>{"submit", "cancel"};
    EXPECT_EQ(h.log, expected);
  }
}

// The action has to stay centred whether or not a button stands beside it, so the position is
// measured from drawn pixels. The last two rows keep the handler and still expect no button: one
// is the home session, the other has no action to stand beside.
TEST_F(SessionCard, ActionRowKeepsTheActionCentredWithAndWithoutTheButton) {
  struct Case {
    const char* what;
    Value model;
    Value action;
    Value on_delete;
    bool expect_button;
  };
  // The cases need a handler before the loop creates its own harness, so one is borrowed from this
  // extra harness. It is declared ahead of them and so outlives them. The handler is never called;
  // only whether it is nil matters.
  ControlHarness probe;
  const Value on_delete = probe.record("delete");
  const std::vector<Case> cases = {
      {"deletable with a handler", kOwnCurrent, red_action().value(), on_delete, true},
      {"hideable with a handler", kOtherListed, red_action().value(), on_delete, true},
      {"no handler", kOwnCurrent, red_action().value(), Value(), false},
      {"the home session has no removal", model_of("{:session/id \"s-1\" :session/host \"u-me\" :session/home? true}"),
       red_action().value(), on_delete, false},
      {"no action: neither row nor button", kOwnCurrent, Value(), on_delete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlHarness h;
    h.show(session_card(Value::map({{"model"_kw, c.model}, {"action"_kw, c.action}, {"on-delete"_kw, c.on_delete}})),
           500);
    const std::vector<std::string> tips = tooltips(h);
    // Calling rfind with position 0 tests whether the tip starts with the word. The rest of the
    // tip is left open, and either verb counts as the button.
    const bool button = std::any_of(tips.begin(), tips.end(), [](const std::string& t) {
      return t.rfind("Delete ", 0) == 0 || t.rfind("Remove ", 0) == 0;
    });
    EXPECT_EQ(button, c.expect_button);
    const QRectF frame = ControlHarness::rect(h.find("multi-line-frame"));
    // Walks up the frame's centre line from the bottom, one pixel at a time, and stops at the
    // first red pixel. That lands y on the lowest line of the action; if there is no action, y
    // keeps its starting value of -1.
    double y = -1;
    for (double yy = frame.bottom() - 1; yy > frame.top() && y < 0; yy -= 1)
      if (h.h.pixel({frame.center().x(), yy}) == QColor(Qt::red)) y = yy;
    if (c.action.is_nil()) {
      EXPECT_LT(y, 0) << "no action row";
      continue;
    }
    // Stops here when no red was found, since the scan below would otherwise read a line at y =
    // -1.
    ASSERT_GE(y, 0);
    // The red action's centre sits on the card's centre line.
    double left = -1, right = -1;
    // Adding 0.5 samples the middle of each pixel column. left keeps the first red column and
    // right the last, both inclusive, hence the + 1 in the width. For a frame from 0 to 500 they
    // would be 110 and 389: the width is 389 - 110 + 1 = 280 and the centre (110 + 389 + 1) / 2 =
    // 250.
    for (double x = frame.left(); x < frame.right(); x += 1) {
      if (h.h.pixel({x + 0.5, y}) == QColor(Qt::red)) {
        if (left < 0) left = x;
        right = x;
      }
    }
    EXPECT_EQ(right - left + 1, 280);
    EXPECT_NEAR((left + right + 1) / 2, frame.center().x(), 1.0);
  }
}

// In a row 400 wide, the button of 40 and the gap of 12 take the right end from 348. The same 52
// left free on the left gives the action the space from 52 to 348, whose centre is 200, so the red
// box covers 150 to 250. Without the matching space on the left it would be centred on 174
// instead.
TEST_F(SessionCard, CardActionRowSpacerMatchesTheButtonAndGap) {
  ControlHarness h;
  h.show(card_action_row(sized_box(100, 40, colored_box(Qt::red)), sized_box(40, 40, colored_box(Qt::green))), 400);
  EXPECT_EQ(h.h.pixel({150, 20}), QColor(Qt::red));
  EXPECT_EQ(h.h.pixel({249, 20}), QColor(Qt::red));
  EXPECT_NE(h.h.pixel({251, 20}), QColor(Qt::red));
  EXPECT_EQ(h.h.pixel({380, 20}), QColor(Qt::green)) << "the button at the right edge";
  // The button covers 360 to 400, and x = 355 falls in the gap between 348 and 360.
  EXPECT_NE(h.h.pixel({355, 20}), QColor(Qt::green)) << "a gap of 12 before it";
}

// Measured from the bottom of a 400 high card, the action takes 356 to 400 and the gap 344 to 356;
// the child has the rest. The samples at 342, 378 and 350 fall in the child, the action and the
// gap in turn.
TEST_F(SessionCard, ExpandedCardIsTheBodyAloneWithTheChildFillingTheHeight) {
  ControlHarness h({500, 400});
  h.show(sized_box(500, 400,
                   session_card(Value::map({{"model"_kw, kOwnCurrent},
                                            {"expanded?"_kw, true},
                                            {"child"_kw, colored_box(Qt::blue).value()},
                                            {"action"_kw, red_action().value()},
                                            {"on-delete"_kw, h.record("delete")}}))));
  EXPECT_EQ(h.find("multi-line-frame"), nullptr);
  // The same session, action and handler give a button on the framed card, so its absence here
  // comes from :expanded? alone.
  for (const std::string& t : tooltips(h)) EXPECT_EQ(t.rfind("Delete ", 0), std::string::npos) << t;
  EXPECT_EQ(h.h.pixel({250, 400 - 44 - 12 - 2}), QColor(Qt::blue)) << "the child reaches the gap above the action";
  EXPECT_EQ(h.h.pixel({250, 400 - 22}), QColor(Qt::red)) << "the action at the foot";
  EXPECT_NE(h.h.pixel({250, 400 - 44 - 6}), QColor(Qt::blue));
}

// The scope key ends in the session's id, so two cards never share one, and a session without an
// id falls back to "unknown". A location that is not recognised, such as "Qwertyuiop", gets the
// frame of "Unspecified" instead of none.
TEST_F(SessionCard, DesktopFrameCarriesTheLocationAndAScopePerSession) {
  struct Case {
    const char* session;
    const char* scope;
    const char* frame_of;
  };
  const std::vector<Case> cases = {
      {"{:session/id \"s-1\" :session/location \"Forest\"}", "ui.features.session-context/session-card-s-1", "Forest"},
      {"{:session/id \"s-2\" :session/location \"Qwertyuiop\"}", "ui.features.session-context/session-card-s-2",
       "Unspecified"},
      {"{:session/location \"Cave\"}", "ui.features.session-context/session-card-unknown", "Cave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    ControlHarness h;
    h.show(session_card(Value::map({{"model"_kw, model_of(c.session)}, {"child"_kw, colored_box(Qt::blue).value()}})),
           500);
    const RenderNode* frame = h.find("multi-line-frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->element().prop("scope-key"_kw), Value(c.scope));
    // The expected frame comes from the same lookup the card relies on, so this checks which
    // location was chosen and not what its frame looks like.
    EXPECT_EQ(frame->element().prop("frame"_kw), session_card_location_frame(Value(c.frame_of)));
    EXPECT_EQ(frame->element().prop("fill"_kw), "none"_kw);
    EXPECT_EQ(frame->element().prop("padding"_kw), Value(12));
  }
}

TEST_F(SessionCard, ErrorMessageAtTheFoot) {
  ControlHarness h;
  // No action and no child are passed, so the message has to appear without either of them.
  h.show(session_card(Value::map({{"model"_kw, kOtherListed}, {"error-message"_kw, "<b>Full</b>"}})), 500);
  const RenderNode* error = text_node(h, "<b>Full</b>");
  ASSERT_NE(error, nullptr) << "shown as it is, never as markup";
  EXPECT_EQ(color_from(text_style_of(error).get("color"_kw)), qcolor(themes::error_color));
}

// Keyboard focus and key events need a real window, so this test uses WindowHarness where the
// earlier ones use ControlHarness.
TEST_F(SessionCardWindow, TheRenameFieldTakesFocusReportsEditsAndSubmitsOnEnter) {
  WindowHarness w({600, 300});
  const Value props = Value::map({{"model"_kw, kOwnCurrent},
                                  {"name-editing?"_kw, true},
                                  {"name-draft"_kw, "Keep"},
                                  {"on-name-change"_kw, w.record("change")},
                                  {"on-name-submit"_kw, w.record("submit")}});
  w.show(session_card(props), 500);
  const auto fields = w.all("text-field");
  ASSERT_EQ(fields.size(), 1u);
  QLineEdit* edit = text_field_widget(*fields[0]);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), "Keep");
  // Nothing has been clicked, so the focus comes from showing the field.
  EXPECT_TRUE(edit->hasFocus());
  // The key adds an "s" to the end of "Keep". This also shows that taking focus leaves the text
  // unselected with the cursor behind it, because a selected text would have been replaced by the
  // "s" alone.
  QTest::keyClick(edit, Qt::Key_S);
  w.settle();
  QTest::keyClick(edit, Qt::Key_Return);
  w.settle();
  EXPECT_EQ(w.log, (std::vector<std::string>{"change \"Keeps\"", "submit"})) << "the submit carries no argument";

  // A rebuild with another draft keeps the field and what was typed.
  w.show(session_card(props.assoc("name-draft"_kw, "Other")), 500);
  // Both builds are for session s-1 and so give the field the same key. The typed text therefore
  // wins over the new draft, "Other".
  EXPECT_EQ(text_field_widget(*w.all("text-field")[0])->text().toStdString(), "Keeps");
}

TEST(SessionCardNarrow, TheTitleRenamesThroughTheSheetAndOnlyTheCurrentCardIsFramed) {
  app::state::connection::init(app::state::db::default_conn_config());  // the frame reads the store
  WindowHarness w({600, 300});
  const Value props = Value::map({{"model"_kw, kOwnCurrent},
                                  {"mobile?"_kw, true},
                                  {"name-editing?"_kw, true},  // never the inline field on the narrow layout
                                  {"on-begin-rename"_kw, w.record("begin")},
                                  {"on-name-change"_kw, w.record("change")},
                                  {"on-name-submit"_kw, w.record("submit")}});
  w.show(session_card(props), 500);
  EXPECT_TRUE(w.all("text-field").empty());
  ASSERT_FALSE(w.all("multi-line-frame").empty()) << "the current session's card keeps a frame";
  // Looks the title up afresh for every use, because opening and closing the sheet or showing
  // another card can rebuild the tree. The cast gives both returns the same type, which the
  // lambda's deduced return type requires.
  const auto titles = [&w] {
    for (RenderNode* n : w.all("text"))
      if (text_of(n) == "Keep") return n;
    return static_cast<RenderNode*>(nullptr);
  };
  ASSERT_NE(titles(), nullptr);
  // Left without confirming, the sheet calls nothing.
  w.click(titles()->window_rect().center());
  w.settle();
  ASSERT_EQ(w.all("text-field").size(), 1u);
  // These edits stay in the sheet: no change is reported while typing, unlike the inline field,
  // which reports at the keystroke.
  QTest::keyClicks(text_field_widget(*w.all("text-field")[0]), " lost");
  QTest::keyClick(text_field_widget(*w.all("text-field")[0]), Qt::Key_Escape);
  w.settle();
  EXPECT_TRUE(w.all("text-field").empty()) << "the sheet closed";
  EXPECT_TRUE(w.log.empty()) << "cancelling calls nothing";

  w.click(titles()->window_rect().center());
  w.settle();
  const auto fields = w.all("text-field");
  ASSERT_EQ(fields.size(), 1u) << "the sheet's field";
  QLineEdit* edit = text_field_widget(*fields[0]);
  ASSERT_NE(edit, nullptr);
  // The sheet starts again from the session's name, so the " lost" typed before Escape was dropped
  // with it.
  EXPECT_EQ(edit->text().toStdString(), "Keep");
  // Selecting all and deleting empties the field first. The eight characters typed afterwards
  // still give a single change entry, because the sheet reports the final text only once, when it
  // is confirmed.
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, "Keep Two");
  QTest::keyClick(edit, Qt::Key_Return);
  w.settle();
  EXPECT_EQ(w.log, (std::vector<std::string>{"change \"Keep Two\"", "submit"}))
      << "the change, then the submit with no argument";

  // A listed session on the narrow layout: no frame; a busy rename leaves the sheet read-only.
  w.log.clear();
  w.show(session_card(Value::map({{"model"_kw, kOtherListed}, {"mobile?"_kw, true}})), 500);
  EXPECT_TRUE(w.all("multi-line-frame").empty());
  w.show(session_card(props.assoc("rename-loading?"_kw, true)), 500);
  // A running rename does not stop the sheet from opening. Enter in it then reports neither a
  // change nor a submit.
  w.click(titles()->window_rect().center());
  w.settle();
  ASSERT_EQ(w.all("text-field").size(), 1u);
  QLineEdit* busy = text_field_widget(*w.all("text-field")[0]);
  QTest::keyClick(busy, Qt::Key_Return);
  w.settle();
  EXPECT_TRUE(w.log.empty()) << "nothing is submitted while a rename runs";
}

}  // namespace session_card_test
}  // namespace zorva::ui::features::session_context
