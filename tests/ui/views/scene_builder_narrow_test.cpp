// The scene builder's narrow layout at the reference phone size (the window's size is what the
// build context reports): its sizes next to the wide layout's, and the text-entry sheets that
// stand in for every in-place field there — what confirming writes and that cancelling writes
// nothing.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <string>
#include <vector>

#include "app/action/transactions_scene_builder.h"
#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/text_style.h"
#include "ui/toolkit/theme.h"
#include "ui/views/scene_builder.h"
#include "ui/views/scene_builder_state.h"
#include "ui/views/scene_builder_support.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_narrow_test {

using namespace literals;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace tx = app::state::transactions;
namespace themes = app::styles::themes;
using app::styles::qcolor;
namespace styles = app::styles::styles;

// Opens scenes in a phone-sized window, clicks and types as a user would, and compares measured
// sizes and stored values with what is expected. The fixture makes a 914 by 411 window and then
// has the surface's media report the reference mobile size. A test loads a scene through the
// store's transactions, shows the builder, finds nodes by key, kind or exact text, and works the
// open sheet, taken to be the last text field drawn. The builder's cells and the trigger entry are
// shared state reached through free functions, so SetUp puts both back to their defaults before
// each test.
struct NarrowBuilder : SceneBuilderWindow {
  NarrowBuilder() : SceneBuilderWindow(QSize(914, 411)) {
    // The media are copied, changed and set again, so whatever else they carry stays as the
    // surface had it.
    Media m = canvas.surface().media();
    m.size = reference_mobile_size();
    canvas.surface().set_media(m);
  }
  void SetUp() override {
    scene_builder_cells() = SceneBuilderCells{};
    trigger_entry() = TriggerEntryCells{};
  }
  // An empty root takes the screen down while the window still stands, before the next test's
  // SetUp replaces the cells the screen works on.
  void TearDown() override { canvas.set_root(Element()); }

  // `mobile` picks the layout alone: with false the wide layout is built, but the media go on
  // reporting the phone's size. The cells are not reset here, so a content tab chosen earlier
  // carries over to the next opening.
  void open_custom(const char* id, bool mobile = true) {
    tx::set_scene_builder_tab("custom"_kw);
    tx::load_scene_builder_scene_from_catalog_id(id);
    show(scene_builder(Value::map({{"mobile?"_kw, mobile}})));
  }
  void open_preset(const char* id) {
    tx::set_scene_builder_tab("presets"_kw);
    tx::select_preset_scene(id);
    show(scene_builder(Value::map({{"mobile?"_kw, true}})));
  }
  // The text node showing exactly `content` inside the editor pane (the scene list beside it
  // shows names too).
  RenderNode* pane_text(const std::string& content) {
    // The walk takes parents before children and keeps the first match; later nodes are still
    // visited but cannot replace it. The whole text must be equal, so "Moods" does not find the
    // tab "Moods & Locations". With no pane drawn the result is null.
    RenderNode* pane = keyed("scene-editor-pane"_kw);
    RenderNode* found = nullptr;
    std::function<void(RenderNode&)> go = [&](RenderNode& n) {
      if (found == nullptr && n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(content))
        found = &n;
      for (std::size_t i = 0; i < n.child_count(); ++i) go(n.child(i));
    };
    if (pane != nullptr) go(*pane);
    return found;
  }
  // The picture tile's box inside the keyed cell of `option`.
  RenderNode* option_tile(const char* option) {
    // Goes down from the keyed cell as long as each node has exactly one child and stops at the
    // first sized-box. A fork, a leaf or a missing option gives null, which callers have to check.
    RenderNode* n = keyed(Value::vector({"option"_kw, option}));
    while (n != nullptr && n->element().kind_name() != "sized-box"_kw)
      n = n->child_count() == 1 ? &n->child(0) : nullptr;
    return n;
  }
  // A failed assertion here returns from this helper alone; the test that called it runs on.
  void content_tab(const char* label) {
    RenderNode* n = text_node(label);
    ASSERT_NE(n, nullptr) << label;
    click(n);
  }
  // The search starts at `n` itself, not at its parent, and a null `n` gives null, so the result
  // of a lookup can be passed in unchecked.
  static RenderNode* ancestor(RenderNode* n, const std::function<bool(RenderNode&)>& is) {
    for (; n != nullptr; n = n->parent())
      if (is(*n)) return n;
    return nullptr;
  }
  static RenderNode* ancestor_of_kind(RenderNode* n, const Value& kind) {
    return ancestor(n, [&](RenderNode& m) { return m.element().kind_name() == kind; });
  }
  // The tab of the editor's strip labelled `label`.
  RenderNode* nav_tab(const char* label) {
    // Matches on the shape of the key, a pair that begins with nav-tab. The second half is not
    // compared, since starting from the label's own text has already chosen the tab.
    return ancestor(text_node(label), [](RenderNode& m) {
      const Value k = m.element().key();
      return k.is_vector() && k.count() == 2 && k.nth(0) == "nav-tab"_kw;
    });
  }
  // The open sheet's field: the last text field drawn.
  RenderNode* sheet_node() {
    const auto fields = all("text-field"_kw);
    return fields.empty() ? nullptr : fields.back();
  }
  // The same sheet node is asked for one of two widgets: a line edit for the name and trigger
  // sheets, a plain text edit for the description. Both give null while no sheet is open.
  QLineEdit* sheet_line() { return sheet_node() != nullptr ? text_field_widget(*sheet_node()) : nullptr; }
  QPlainTextEdit* sheet_area() { return sheet_node() != nullptr ? text_area_widget(*sheet_node()) : nullptr; }
  // Replaces the one-line sheet's text with `text`.
  void enter(const std::string& text) {
    QLineEdit* field = sheet_line();
    ASSERT_NE(field, nullptr) << "a one-line sheet is open";
    // The sheets open with the present value filled in, so it is selected and erased first;
    // otherwise the new text would be mixed with the old. An empty `text` leaves the field blank.
    // Nothing is confirmed here: the caller presses Return or leaves the sheet.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    if (!text.empty()) QTest::keyClicks(field, QString::fromStdString(text));
    deliver();
  }
  void escape() {
    // Sent straight to the canvas, whichever widget holds the focus at the time.
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
    settle();
  }
  // Closes the open sheet titled `title` without confirming: Escape, or a press on its title.
  void leave_sheet(const std::string& way, const char* title) {
    if (way == "escape") {
      escape();
    } else {
      click(sheet_title(title));
    }
  }
  // The sheet's title line: the last text drawn with `title` (the sheet lies over the screen).
  RenderNode* sheet_title(const char* title) {
    // Later matches overwrite earlier ones on purpose: "Description" and "Triggers" style labels
    // may stand on the screen below as well, and the sheet is drawn after them.
    RenderNode* found = nullptr;
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw) == Value(title)) found = n;
    return found;
  }
};

TEST_F(NarrowBuilder, SizesAndControlsFollowTheLayoutAtTheReferenceSize) {
  struct Case {
    bool mobile;
    std::vector<std::string> tabs;
    double tab_width, name_height, reset_width;
  };
  // Both rounds run under the same reported size, so the differing numbers come from the layout
  // flag and not from the window.
  for (const Case& c : {Case{true, {"Moods & Locations", "Description", "Triggers"}, 152, 38, 120},
                        Case{false, {"Moods & Locations", "Details"}, 168, 42, 168}}) {
    SCOPED_TRACE(c.mobile ? "narrow" : "wide");
    // The narrow round ends on the Triggers tab. Without this reset the wide round would start
    // from that stored tab and show its part instead of the pickers.
    scene_builder_cells() = SceneBuilderCells{};
    open_custom("ada-camp", c.mobile);
    for (const std::string& label : c.tabs) {
      const RenderNode* tab = nav_tab(label.c_str());
      ASSERT_NE(tab, nullptr) << label;
      EXPECT_EQ(tab->window_rect().width(), c.tab_width) << label;
    }
    // Each layout must lack the other's tab: no "Details" on the narrow one, no "Triggers" on the
    // wide one.
    EXPECT_EQ(text_node(c.mobile ? "Details" : "Triggers"), nullptr);
    EXPECT_EQ(keyed("primary-save"_kw)->window_rect().width(), 168);
    EXPECT_EQ(keyed("secondary-save"_kw)->window_rect().width(), 168);
    EXPECT_EQ(keyed("reset-or-delete"_kw)->window_rect().width(), c.reset_width);

    // The name: a field of its own on the wide layout, the name opening a sheet on the narrow one.
    RenderNode* name = c.mobile ? ancestor_of_kind(pane_text("Camp"), "ink-well"_kw) : keyed(Value("ada-camp::name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->window_rect().height(), c.name_height);
    EXPECT_EQ(all("text-field"_kw).empty(), c.mobile) << "the narrow layout edits nothing in place";

    if (c.mobile) {
      // The pickers: 240-wide columns with 220 × 44 tiles, side by side 12 apart.
      const RenderNode* moods = keyed(Value::vector({"selectable-column"_kw, "Moods"}));
      const RenderNode* locations = keyed(Value::vector({"selectable-column"_kw, "Locations"}));
      ASSERT_NE(moods, nullptr);
      ASSERT_NE(locations, nullptr);
      EXPECT_EQ(moods->window_rect().width(), 240);
      EXPECT_EQ(locations->window_rect().width(), 240);
      EXPECT_EQ(locations->window_rect().left() - moods->window_rect().right(), 12);
      for (const char* option : {"Calm", "Tense", "Forest"}) {
        const RenderNode* tile = option_tile(option);
        ASSERT_NE(tile, nullptr) << option;
        EXPECT_EQ(tile->element().prop("width"_kw), Value(220.0)) << option;
        EXPECT_EQ(tile->element().prop("height"_kw), Value(44.0)) << option;
        EXPECT_EQ(tile->window_rect().height(), 44) << option;
        const QRectF column = (std::string(option) == "Forest" ? locations : moods)->window_rect();
        // Equal margins on both sides: a tile 220 wide in a column of 240 leaves 10 on the left
        // and 10 on the right.
        EXPECT_EQ(tile->window_rect().left() - column.left(), column.right() - tile->window_rect().right())
            << "centred";
      }
      // Neither the description nor the triggers edit in place either.
      for (const char* tab : {"Description", "Triggers"}) {
        content_tab(tab);
        EXPECT_TRUE(all("text-field"_kw).empty()) << tab;
      }
    }
  }
}

TEST_F(NarrowBuilder, ANarrowOnlyTabShownWideMarksTheFirstTabAndShowsItsPartAlone) {
  struct Case {
    const char* tab;
    bool description, triggers;
  };
  for (const Case& c : {Case{"Description", true, false}, Case{"Triggers", false, true}}) {
    SCOPED_TRACE(c.tab);
    scene_builder_cells() = SceneBuilderCells{};
    open_custom("ada-camp");
    content_tab(c.tab);
    // The cells are kept between the two openings, so the tab chosen on the narrow layout is still
    // stored when the wide one, which has no such tab, is built.
    open_custom("ada-camp", false);
    // The theme colour goes through the same kind of value as the style property holds, so that
    // the two can be compared directly.
    const Value accent = color_value(qcolor(themes::accent_primary));
    EXPECT_EQ(pane_text("Moods & Locations")->element().prop("style"_kw).get("color"_kw), accent)
        << "the first tab is marked";
    EXPECT_NE(pane_text("Details")->element().prop("style"_kw).get("color"_kw), accent);
    EXPECT_EQ(keyed(Value("ada-camp::description")) != nullptr, c.description);
    EXPECT_EQ(!all("editable-trigger-field-with-context"_kw).empty(), c.triggers);
    EXPECT_EQ(pane_text("Moods"), nullptr) << "not the pickers";
  }
}

TEST_F(NarrowBuilder, TheCustomNameRenamesThroughItsSheetAndAPresetsNameOpensNothing) {
  open_custom("ada-camp");
  // Opens the sheet and types, but leaves confirming or cancelling to the caller. It finds the
  // name to click by the text now in the store, so the screen has to be showing that name already.
  const auto rename = [&](const std::string& text) {
    click(pane_text(to_text(ui_scene().get("scene/name"_kw))));
    ASSERT_NE(sheet_title("Scene name"), nullptr) << "the sheet is titled";
    EXPECT_EQ(sheet_line()->text().toStdString(), to_text(ui_scene().get("scene/name"_kw)))
        << "it starts from the name";
    enter(text);
  };
  // The spaces on both ends would reveal any trimming between the field and the store.
  rename("  Den  ");
  QTest::keyClick(sheet_line(), Qt::Key_Return);
  settle();
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("  Den  ")) << "written as entered";
  EXPECT_EQ(sheet_node(), nullptr) << "the sheet closed";
  EXPECT_NE(pane_text("  Den  "), nullptr) << "the name shown is the new one";

  // Every way out but confirming leaves the name alone.
  for (const char* way : {"escape", "title"}) {
    SCOPED_TRACE(way);
    // Each round starts again from "  Den  ", since the round before was left without storing
    // "Lair".
    rename("Lair");
    leave_sheet(way, "Scene name");
    EXPECT_EQ(sheet_node(), nullptr);
    EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("  Den  "));
  }

  rename("");
  QTest::keyClick(sheet_line(), Qt::Key_Return);
  settle();
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("")) << "an empty name is stored too";

  open_preset("p-tavern");
  click(pane_text("Tavern"));
  EXPECT_EQ(sheet_node(), nullptr) << "a preset's name is not edited";
  EXPECT_EQ(sheet_title("Scene name"), nullptr);
}

TEST_F(NarrowBuilder, TheDescriptionTileShowsTheTextOrTheHintAndItsSheetStoresExactlyWhatIsConfirmed) {
  open_custom("ada-camp");
  content_tab("Description");
  RenderNode* shown = pane_text("By the fire");
  ASSERT_NE(shown, nullptr);
  // "By the fire" fits on one line, so its height serves as the unit for the three-line limit at
  // the end of the test.
  const double line = shown->window_rect().height();
  EXPECT_EQ(shown->element().prop("style"_kw).get("color"_kw), styles::input_text().get("color"_kw));
  RenderNode* tile = ancestor_of_kind(shown, "ink-well"_kw);
  ASSERT_NE(tile, nullptr);
  EXPECT_GE(tile->window_rect().height(), 72);

  // Confirm stores the text as entered, spaces and line breaks included.
  click(tile);
  ASSERT_NE(sheet_area(), nullptr) << "a sheet of several lines";
  EXPECT_NE(sheet_title("Description"), nullptr);
  EXPECT_EQ(sheet_area()->toPlainText(), "By the fire");
  // Ctrl+End puts the caret behind the last character, so that the typing below extends the text
  // wherever the sheet first placed the caret.
  QTest::keyClick(sheet_area(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(sheet_area(), " ");
  // In this sheet Return breaks the line instead of confirming, which is why Confirm has to be
  // clicked. Two presses leave one empty line.
  QTest::keyClick(sheet_area(), Qt::Key_Return);
  QTest::keyClick(sheet_area(), Qt::Key_Return);
  QTest::keyClicks(sheet_area(), "embers ");
  deliver();
  const auto wells = all("ink-well"_kw);
  // Without this check a list of fewer than two would make the unsigned index below wrap around.
  ASSERT_GE(wells.size(), 2u);
  click(wells[wells.size() - 2]);  // Confirm, above Cancel
  // Piece by piece: "By the fire", the typed space, two line breaks, then "embers " with its last
  // space kept.
  EXPECT_EQ(ui_scene().get("scene/description"_kw), Value("By the fire \n\nembers "));
  EXPECT_EQ(sheet_node(), nullptr);

  // Cancel stores nothing.
  click(ancestor_of_kind(pane_text("By the fire \n\nembers "), "ink-well"_kw));
  ASSERT_NE(sheet_area(), nullptr);
  QTest::keyClicks(sheet_area(), "lost");
  deliver();
  click(all("ink-well"_kw).back());  // Cancel
  EXPECT_EQ(sheet_node(), nullptr);
  EXPECT_EQ(ui_scene().get("scene/description"_kw), Value("By the fire \n\nembers "));

  // Blanks show the hint; a long text is cut after three lines.
  tx::set_scene_builder_description(Value("  \n "));
  settle();
  RenderNode* hint = pane_text("Scene description");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->element().prop("style"_kw).get("color"_kw), styles::input_hint_text().get("color"_kw));
  std::string long_text;
  for (int i = 0; i < 12; ++i) long_text += "line " + std::to_string(i) + "\n";
  tx::set_scene_builder_description(Value(long_text));
  settle();
  // The node is found by the full text of twelve lines: the cut happens when the text is laid out,
  // and its property keeps all of it.
  RenderNode* cut = pane_text(long_text);
  ASSERT_NE(cut, nullptr);
  EXPECT_NEAR(cut->window_rect().height(), 3 * line, 1) << "three lines at most";
}

TEST_F(NarrowBuilder, CancellingEitherTriggerSheetWritesNothingAndLeavesTheEntryAsItWas) {
  open_custom("ada-camp");
  content_tab("Triggers");
  const Value before = ui_scene().get("scene/triggers"_kw);
  EXPECT_EQ(pane_text("Use short phrases likely to be spoken only within the context of this scene."), nullptr)
      << "no header";

  // The add sheet, left every way but confirming.
  for (const char* way : {"escape", "title"}) {
    SCOPED_TRACE(way);
    click(keyed("add-trigger"_kw));
    ASSERT_NE(sheet_title("Trigger"), nullptr);
    enter("dragon");
    leave_sheet(way, "Trigger");
    EXPECT_EQ(sheet_node(), nullptr);
    EXPECT_EQ(ui_scene().get("scene/triggers"_kw), before);
    EXPECT_FALSE(trigger_entry().open);
  }

  // Confirmed, it adds the trigger and opens the entry tile on it.
  click(keyed("add-trigger"_kw));
  enter("dragon");
  QTest::keyClick(sheet_line(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(trigger_entry().open);
  // A copy, not a reference, so that the comparisons further down can notice a change to the live
  // cells.
  const TriggerEntryCells opened = trigger_entry();
  const Value added = ui_scene().get("scene/triggers"_kw);
  ASSERT_EQ(added.count(), 1u);

  // The edit sheet, cancelled: the trigger, the draft and the open entry stay.
  const auto tiles = [&] {
    // Gathered anew at each call, because opening and closing a sheet may replace the nodes.
    std::vector<RenderNode*> out;
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw) == Value("dragon")) out.push_back(n);
    return out;
  };
  ASSERT_EQ(tiles().size(), 2u) << "the pill and the entry tile";
  for (const char* way : {"escape", "title"}) {
    SCOPED_TRACE(way);
    // The entry tile is drawn after the pill, so the last match is the one that opens the edit
    // sheet.
    click(tiles().back());
    ASSERT_NE(sheet_title("Edit trigger"), nullptr);
    EXPECT_EQ(sheet_line()->text(), "dragon");
    // The emptied field is the harshest draft to throw away: if leaving the sheet wrote anything,
    // the phrase "dragon" would be gone from the trigger or from the entry's draft.
    enter("");
    leave_sheet(way, "Edit trigger");
    EXPECT_EQ(sheet_node(), nullptr);
    EXPECT_EQ(ui_scene().get("scene/triggers"_kw), added);
    EXPECT_TRUE(trigger_entry().open);
    EXPECT_EQ(trigger_entry().draft, opened.draft);
    EXPECT_EQ(trigger_entry().editing_trigger, opened.editing_trigger);
  }
  // The Mood and Location choosers stand beside each other, 200 wide each.
  for (const char* title : {"Mood", "Location"}) {
    // The width belongs to the chooser's scrolling column, found as the nearest scroll-view around
    // its title.
    const RenderNode* column =
        ancestor(text_node(title), [](RenderNode& m) { return m.element().kind_name() == "scroll-view"_kw; });
    ASSERT_NE(column, nullptr) << title;
    EXPECT_EQ(column->window_rect().width(), kTriggerOptionWidth) << title;
  }
}

}  // namespace scene_builder_narrow_test
}  // namespace zorva::ui::views::scene_builder
