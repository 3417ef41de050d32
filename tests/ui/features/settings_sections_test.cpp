// The Account, Help & Feedback and Admin sections offscreen on the fake clock: the account
// lines, the sign-out button wired to the account handlers (one press lapses after 3.2 s, two
// sign out), the help rows opening their addresses, the export button's two forms, the admin
// section ending with the panel it is given.
#include "ui/features/settings_sections.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/action/sign_in_flow.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/fake_url_launcher.h"
#include "support/ui/ui_harness.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/settings_account.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::features::settings {
namespace settings_sections_test {

using namespace std::chrono_literals;

// Collects the text property of each text node in the order the harness finds them. Icons are
// drawn as text nodes too, so callers that compare whole lists filter the glyphs out first.
std::vector<std::string> texts_of(const ui::testing::UiHarness& h) {
  std::vector<std::string> out;
  for (const RenderNode* n : h.find_all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}

// Mounts sections without a window and sends pointer events straight to the harness's surface. The
// harness has to be declared before the router, which takes that surface when it is constructed.
class SectionsTest : public ::testing::Test {
 protected:
  // Fixes the width at 500 and leaves the height to the section. The step after mounting lets the
  // tree be laid out before a test asks for positions.
  void show(Element e) {
    h.mount(align(Alignment::top_left(), sized_box(500, std::nullopt, std::move(e))));
    h.step();
  }
  // Presses and releases at the centre of the first text node that matches exactly. It returns
  // right after the step, since a step can rebuild the tree and the nodes collected before it
  // should not be used again.
  void tap_text(const std::string& t) {
    for (const RenderNode* n : h.find_all("text"_kw)) {
      if (n->element().prop("text"_kw) != Value(t)) continue;
      const QPointF p = ui::testing::UiHarness::rect(n).center();
      router.press(p);
      router.release(p);
      h.step();
      return;
    }
    ADD_FAILURE() << "no text " << t;
  }
  // Matches the whole text, so "Sign out" is not found inside a longer line.
  bool shows(const std::string& t) const {
    const auto all = texts_of(h);
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  ui::testing::UiHarness h{{500, 800}};
  PointerRouter router{h.surface()};
};

TEST_F(SectionsTest, VisibleCategoriesHideAdminFromOthers) {
  EXPECT_EQ(visible_categories(true), category_order());
  EXPECT_EQ(visible_categories(false),
            edn::read("[:account :speech-recognition :session-management :customization :help-feedback]"));
}

// An empty error adds no line, while "Taken." comes last, after the button. The confirm flag
// changes the button's text to "Confirm", and with :mobile? the editing flag makes no difference
// to the texts.
TEST_F(SectionsTest, AccountLinesAndTheErrorLineOnlyForANonEmptyText) {
  struct Row {
    const char* name;
    Value props;
    std::vector<std::string> texts;
  };
  const std::vector<Row> rows = {
      {"no name", edn::read(R"({:account-email "" :display-name nil})"), {"", "Display name: ", "Sign out"}},
      {"an empty error",
       edn::read(R"({:account-email "ada@x.test" :display-name "Ada" :display-name-error ""})"),
       {"ada@x.test", "Display name: Ada", "Sign out"}},
      {"an error below the button",
       edn::read(R"({:account-email "a" :display-name "Ada" :display-name-error "Taken."
                                                  :sign-out-confirm-visible? true})"),
       {"a", "Display name: Ada", "Confirm", "Taken."}},
      {"mobile never edits in place",
       edn::read(R"({:account-email "a" :display-name "Ada" :display-name-editing? true :mobile? true})"),
       {"a", "Display name: Ada", "Sign out"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    show(account_section(row.props));
    // The filter below drops texts whose first UTF-8 byte is 0xE0 or higher, which means a first
    // character from U+0800 up. The cast is needed because char may be signed. Empty texts are
    // kept, as the first row expects one for the empty address.
    std::vector<std::string> texts = texts_of(h);
    // Icon glyphs are texts too; keep the words.
    std::erase_if(texts, [](const std::string& t) { return !t.empty() && static_cast<unsigned char>(t[0]) >= 0xE0; });
    EXPECT_EQ(texts, row.texts);
  }
}

// A display name longer than the line is cut with "…", and names in any script keep their
// letters (a name that fits is shown whole).
TEST_F(SectionsTest, ALongDisplayNameEndsInAnEllipsis) {
  struct Row {
    std::string name;
    bool cut;
  };
  // Twelve times 11 characters gives 132, far more than the 500 pixel line can hold.
  std::string long_name;
  for (int i = 0; i < 12; ++i) long_name += "Wilhelmina-";
  for (const Row& row : {Row{long_name, true}, Row{"山田 花子 🎲", false}}) {
    show(account_section(Value::map({{"account-email"_kw, "a@x.test"}, {"display-name"_kw, row.name}})));
    const std::string line = "Display name: " + row.name;
    const RenderNode* n = nullptr;
    // The node's property keeps the full line even when the drawing is cut, so the node is found
    // by the property and the cut is then read from shown_text.
    for (const RenderNode* t : h.find_all("text"_kw))
      if (t->element().prop("text"_kw) == Value(line)) n = t;
    ASSERT_NE(n, nullptr) << line;
    const QString shown = shown_text(*n);
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), row.cut) << shown.toStdString();
    if (!row.cut) EXPECT_EQ(shown, QString::fromStdString(line));
    // The cut line must also stay inside the section's 500 pixel width.
    EXPECT_LE(ui::testing::UiHarness::rect(n).right(), 500);
  }
}

TEST(AccountSectionNarrow, ThePencilsSheetChangesThenSavesTheNameAndCancellingCallsNothing) {
  components::general::testing::WindowHarness w({600, 400});
  w.show(account_section(Value::map({{"account-email"_kw, "a@x.test"},
                                     {"display-name"_kw, "Ada"},
                                     {"mobile?"_kw, true},
                                     {"on-display-name-edit"_kw, w.record("edit")},
                                     {"on-display-name-change"_kw, w.record("change")},
                                     {"on-display-name-save"_kw, w.record("save")}})),
         500);
  // The pencil has no label to search for, so its code point is turned into UTF-8 and compared
  // with the text nodes. The dereference needs "edit" to be a known icon.
  const char32_t code = *icon_code_point("edit");
  const Value pencil(QString::fromUcs4(&code, 1).toStdString());
  // Clicks the pencil, waits for the sheet to settle and returns its text field, or null when no
  // field appeared, which the callers assert on.
  const auto open_sheet = [&]() -> QLineEdit* {
    for (RenderNode* n : w.all("text"))
      if (n->element().prop("text"_kw) == pencil) w.click(n->window_rect().center());
    w.settle();
    const auto fields = w.all("text-field");
    return fields.empty() ? nullptr : text_field_widget(*fields.front());
  };
  QLineEdit* field = open_sheet();
  ASSERT_NE(field, nullptr) << "the pencil opens the sheet";
  EXPECT_EQ(field->text().toStdString(), "Ada");
  QTest::keyClick(field, Qt::Key_Escape);
  w.settle();
  EXPECT_TRUE(w.log.empty()) << "cancelling calls nothing";

  // Escape closed the sheet, so it is opened again and yields a new field.
  field = open_sheet();
  ASSERT_NE(field, nullptr);
  // Selects the old name, so that typing replaces "Ada" rather than adding to it.
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, "Grace");
  QTest::keyClick(field, Qt::Key_Return);
  w.settle();
  // The change arrives once with the finished name and before the save, not once for each key. The
  // edit handler was passed in as well but is never called in the mobile form.
  EXPECT_EQ(w.log, (std::vector<std::string>{"change \"Grace\"", "save"}));
}

TEST(AccountSectionWide, EscapeInTheDisplayNameFieldCancelsTheEdit) {
  components::general::testing::WindowHarness w({600, 400});
  w.show(account_section(Value::map({{"account-email"_kw, "a@x.test"},
                                     {"display-name"_kw, "Ada"},
                                     {"display-name-editing?"_kw, true},
                                     {"on-display-name-change"_kw, w.record("change")},
                                     {"on-display-name-save"_kw, w.record("save")},
                                     {"on-display-name-cancel"_kw, w.record("cancel")}})),
         500);
  const auto fields = w.all("text-field");
  ASSERT_EQ(fields.size(), 1u);
  QLineEdit* field = text_field_widget(*fields.front());
  ASSERT_NE(field, nullptr);
  // The test never clicks the field, so this shows that the editor takes the focus itself.
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClick(field, Qt::Key_Escape);
  w.settle();
  // Only the cancel handler runs: leaving the field with Escape neither changes nor saves the
  // name.
  EXPECT_EQ(w.log, std::vector<std::string>{"cancel"});
}

TEST_F(SectionsTest, OnePressLapsesBackToSignOutAndTwoPressesSignOut) {
  app::state::connection::init(app::state::db::default_conn_config());
  app::state::connection::app_transact(Value::vector({Value::map(
      {{"db/id"_kw, app::state::db::ui_ref()}, {"ui/authenticated?"_kw, true}, {"ui/current-user-id"_kw, "u1"}})}));
  cells() = Cells{};
  // Copies the identity layer and replaces only its sign-out, which succeeds at once. The slot
  // scope keeps the replacement installed for the length of the test.
  auto facade = app::auth::identity_layer();
  facade.sign_out = []() -> async::Task<bool> { co_return true; };
  SlotScope<app::auth::IdentityFacade> identity(app::auth::identity_facade_slot(), facade);
  // The tab: rebuilt through the rebuild callback, its section drawn from the view state.
  show(stateful_builder([](RenderNode&, const RebuildFn& rebuild) {
    // The change has to be applied before the rebuild, because the builder reads view_state()
    // again and would otherwise draw the old state.
    const Rebuild settings_rebuild = [rebuild](const Change& change) {
      change();
      rebuild();
    };
    const Value vs = view_state();
    // Wraps a handler that takes the rebuild callback as a function value the section can call.
    // The arguments are ignored and nil is returned.
    auto call = [settings_rebuild](auto handler) {
      return make_fn("handler", [settings_rebuild, handler](std::span<const Value>) {
        handler(settings_rebuild);
        return Value();
      });
    };
    return account_section(
        Value::map({{"account-email"_kw, "ada@x.test"},
                    {"sign-out-confirm-visible?"_kw, vs.get("sign-out-confirm-visible?"_kw)},
                    {"sign-out-confirm-seq"_kw, vs.get("sign-out-confirm-seq"_kw)},
                    {"on-sign-out"_kw, call([](const Rebuild& r) { submit_sign_out(r); })},
                    {"on-sign-out-timeout"_kw, call([](const Rebuild& r) { cancel_sign_out_confirm(r); })}}));
  }));

  tap_text("Sign out");
  EXPECT_TRUE(shows("Confirm"));
  // The confirm state lasts 3200 ms: at 3100 it is still there, and the 200 added next bring the
  // clock to 3300, past the limit.
  h.loop().advance(3100ms);
  h.step();
  EXPECT_TRUE(shows("Confirm")) << "still counting at 3.1 s";
  h.loop().advance(200ms);
  h.step(3);
  EXPECT_TRUE(shows("Sign out")) << "lapsed after 3.2 s";
  // The count went up with the press and not again with the lapse.
  EXPECT_EQ(cells().sign_out_confirm_seq, 1);

  tap_text("Sign out");
  // 2000 ms is inside the new 3200 ms wait, so the next press still finds "Confirm". This also
  // shows that the second wait starts afresh.
  h.loop().advance(2000ms);
  h.step();
  tap_text("Confirm");
  h.settle();
  EXPECT_NE(app::state::queries::is_authenticated(), Value(true)) << "the second press signed out";
  EXPECT_FALSE(cells().sign_out_confirm_visible);
  // The cells are shared between tests and this fixture has no TearDown, so they are reset here.
  cells() = Cells{};
}

TEST_F(SectionsTest, HelpRowsOpenTheirAddressesInTableOrderBeforeTheExportButton) {
  // With false the launcher refuses each address but still records it, which leads to the message
  // checked further down.
  zorva::testing::UrlLauncherScope launcher(false);
  int exports = 0;
  const Value on_export = make_fn("export", [&](std::span<const Value>) {
    ++exports;
    return Value();
  });
  show(help_feedback_section(
      Value::map({{"on-export"_kw, on_export}, {"export-message"_kw, "Downloaded diagnostic export."}})));
  // The expected labels are read from the link table itself, so the test checks the order and the
  // export lines after it without repeating the table.
  std::vector<std::string> labels;
  for (const Value& link : help_feedback_links().items()) labels.emplace_back(link.get("label"_kw).as_string());
  std::vector<std::string> texts = texts_of(h);
  std::erase_if(texts, [](const std::string& t) { return !t.empty() && static_cast<unsigned char>(t[0]) >= 0xE0; });
  std::vector<std::string> expected = labels;
  expected.insert(expected.end(), {"Export app state", "Downloaded diagnostic export."});
  EXPECT_EQ(texts, expected);

  tap_text("Roadmap");
  // The index is tied to the table's order: the fifth link must be the one labelled "Roadmap".
  const std::string roadmap(help_feedback_links().nth(4).get("url"_kw).as_string());
  EXPECT_EQ(launcher.opened(), std::vector<std::string>{roadmap});
  EXPECT_TRUE(shows("Roadmap"));
  h.step(2);
  EXPECT_TRUE(shows("No web browser could be opened. Visit " + roadmap + "."))
      << "no browser took the page: the section says so and names it";
  {
    // A launcher that accepts the page replaces the refusing one for this block, and a successful
    // press must remove the earlier message.
    zorva::testing::UrlLauncherScope browser(true);
    tap_text("Roadmap");
    h.step(2);
    EXPECT_FALSE(shows("No web browser could be opened. Visit " + roadmap + "."));
  }
  tap_text("Export app state");
  EXPECT_EQ(exports, 1);

  show(help_feedback_section(
      Value::map({{"on-export"_kw, on_export}, {"export-running?"_kw, true}, {"export-message"_kw, ""}})));
  EXPECT_TRUE(shows("Exporting..."));
  EXPECT_FALSE(shows("Downloaded diagnostic export."));
  // The running button is pressed on purpose: its handler is still passed in, so the count staying
  // at 1 shows that the press was ignored.
  tap_text("Exporting...");
  EXPECT_EQ(exports, 1) << "a running export takes no press";
}

TEST_F(SectionsTest, TheAdminSectionEndsWithThePanelItIsGiven) {
  int opened = 0;
  const Value open = make_fn("open", [&](std::span<const Value>) {
    ++opened;
    return Value();
  });
  // The key has no part in the check below, which asks for the same element and not for an equal
  // one. The panel must therefore pass through the property map without being rebuilt or wrapped.
  const Element panel = sized_box(100, 30).with_key("gpu-lab-panel");
  const Element section = admin_section(Value::map({{"on-open-metrics"_kw, open}, {"gpu-lab"_kw, panel.value()}}));
  EXPECT_TRUE(section.children().back().same(panel));
  show(section);
  tap_text("Open admin metrics");
  EXPECT_EQ(opened, 1);
}

}  // namespace settings_sections_test
}  // namespace zorva::ui::features::settings
