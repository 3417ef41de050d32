// Editing the working scene through the scene builder's views on the real store: the name and
// description fields, the trigger editor's flows, the mood tiles, and the missing-field flash on
// the fake clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/action/transactions_scene_builder.h"
#include "app/state/queries_scene_builder.h"
#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/watch.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_pickers.h"
#include "ui/views/scene_builder_support.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_editing_test {

using namespace literals;
using namespace std::chrono_literals;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace tx = app::state::transactions;
namespace queries = app::state::queries;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// The editor pane as the screen shows it: rebuilt from the live working scene and selection.
struct SceneEditing : SceneBuilderWindow {
  // The content tab shown by the editor. It is read when show_live() runs, so a test that changes
  // it calls show_live() again.
  Value tab = "details"_kw;

  // The entry cells outlive a test and are reset first. The scene is loaded before the first show,
  // so the pane is built with ada-camp already in place.
  void SetUp() override {
    trigger_entry() = TriggerEntryCells{};
    tx::set_scene_builder_tab("custom"_kw);
    tx::load_scene_builder_scene_from_catalog_id("ada-camp");
    show_live();
  }
  void show_live() { show(padding(Insets::all(16), testing::live_scene_editor(tab))); }
  static Value moods() {
    const Value m = ui_scene().get("scene/moods"_kw);
    return Value::set(std::vector<Value>(m.items().begin(), m.items().end()));
  }
  static Value triggers() { return ui_scene().get("scene/triggers"_kw); }
  static std::vector<std::string> phrases() {
    std::vector<std::string> out;
    for (const Value& t : triggers().items()) out.push_back(std::string(t.get("scene-trigger/phrase"_kw).as_string()));
    return out;
  }
  // The working scene's triggers, id -> phrase (the store does not keep their order).
  static std::map<std::string, std::string> phrases_by_id() {
    std::map<std::string, std::string> out;
    for (const Value& t : triggers().items())
      out[to_text(t.get("scene-trigger/id"_kw))] = to_text(t.get("scene-trigger/phrase"_kw));
    return out;
  }
  static Value editing_id() { return trigger_id(trigger_entry().editing_trigger); }
  // The field's key holds the scene id and the id of the edited trigger, so this finds the entry
  // of the current trigger and gives nullptr when the entry is closed. Look it up again after an
  // action that moves the entry.
  QLineEdit* entry() {
    return line_edit(Value("trigger-entry::" + to_text(trigger_entry().scene_id) + "::" + to_text(editing_id())));
  }
  // Clears the field and delivers that before typing, so the app really sees the empty text in
  // between. On the trigger entry this removes the trigger, and the first visible character typed
  // brings it back. An empty text leaves the field cleared. The ASSERT ends this helper, not the
  // calling test.
  void retype(QWidget* w, const std::string& text) {
    ASSERT_NE(w, nullptr);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Backspace);
    deliver();
    type(w, text);
  }
  // The close mark inside the pill labelled `label`.
  RenderNode* close_mark(const std::string& label) {
    // Climbs from the label one parent at a time and searches each subtree for a circular
    // ink-well. The nearest ancestor that holds one wins, so the mark of the label's own pill is
    // found before a neighbour's.
    for (RenderNode* n = text_node(label); n != nullptr; n = n->parent()) {
      RenderNode* found = nullptr;
      std::function<void(RenderNode&)> go = [&](RenderNode& m) {
        if (found == nullptr && m.element().kind_name() == "ink-well"_kw && m.element().prop("shape"_kw) == "circle"_kw)
          found = &m;
        for (std::size_t i = 0; i < m.child_count(); ++i) go(m.child(i));
      };
      go(*n);
      if (found != nullptr) return found;
    }
    return nullptr;
  }
  QColor pill_fill(const std::string& label) {
    // Samples 8 px left of the text at mid height, which is inside the pill but clear of the
    // letters.
    const QRectF r = text_node(label)->window_rect();
    return pixel({r.left() - 8, r.center().y()});
  }
};

TEST_F(SceneEditing, NameAndDescriptionFieldsWriteEveryKeystrokeAsTypedAndANewSceneGivesFreshFields) {
  QLineEdit* name = line_edit(Value("ada-camp::name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Camp");
  name->setFocus();
  name->end(false);
  // The steps give "Camp ", "Camp 2" and "Camp 2 ". The trailing spaces matter: a write that
  // trimmed would differ from the field at the first step.
  for (const char* key : {" ", "2", " "}) {
    type(name, key);
    EXPECT_EQ(ui_scene().get("scene/name"_kw), Value(name->text().toStdString())) << "written on each keystroke";
  }
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("Camp 2 ")) << "untrimmed";
  retype(name, "");
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value(""));

  QPlainTextEdit* description = text_area(Value("ada-camp::description"));
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->toPlainText(), "By the fire");
  description->setFocus();
  // Ctrl+End puts the cursor behind the last character, so Return starts a second line and the
  // typed " x" keeps its leading space there.
  QTest::keyClick(description, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(description, Qt::Key_Return);
  deliver();
  type(description, " x");
  EXPECT_EQ(ui_scene().get("scene/description"_kw), Value("By the fire\n x"));

  // The scene id is part of each field's key, so loading another scene replaces the fields rather
  // than refilling them, and no old text carries over.
  tx::load_scene_builder_scene_from_catalog_id("ada-cave");
  settle();
  EXPECT_EQ(line_edit(Value("ada-camp::name")), nullptr);
  ASSERT_NE(line_edit(Value("ada-cave::name")), nullptr);
  EXPECT_EQ(line_edit(Value("ada-cave::name"))->text(), "Cave");
  ASSERT_NE(text_area(Value("ada-cave::description")), nullptr);
  EXPECT_EQ(text_area(Value("ada-cave::description"))->toPlainText(), "");
}

TEST_F(SceneEditing, TwoAddsGiveTwoPlaceholdersWithTheEntryOnTheSecondAndTypingStoresTheTrimmedPhrase) {
  EXPECT_EQ(entry(), nullptr) << "no entry section before an add";
  click(keyed("add-trigger"_kw));
  click(keyed("add-trigger"_kw));
  ASSERT_EQ(triggers().count(), 2u);
  EXPECT_EQ(phrases(), (std::vector<std::string>{"New Trigger", "New Trigger"}));
  const Value first = triggers().nth(0).get("scene-trigger/id"_kw);
  const Value second = triggers().nth(1).get("scene-trigger/id"_kw);
  EXPECT_NE(first, second);
  EXPECT_EQ(editing_id(), second);
  ASSERT_NE(entry(), nullptr);
  EXPECT_EQ(entry()->text(), "New Trigger");
  EXPECT_TRUE(entry()->hasFocus());

  retype(entry(), "  dragon fire  ");
  EXPECT_EQ(entry()->text(), "  dragon fire  ") << "the entry keeps the spaces";
  // Three texts to keep apart: the field and the draft hold the spaces, the working scene holds
  // the trimmed phrase. Writing the trimmed one back to the field would drop a space while the
  // user is still about to type the next word.
  EXPECT_EQ(trigger_entry().draft, Value("  dragon fire  "));
  EXPECT_EQ(phrases(), (std::vector<std::string>{"New Trigger", "dragon fire"}));
  EXPECT_EQ(triggers().nth(1).get("scene-trigger/id"_kw), second);
  // The pill of the edited trigger is the primary one (with the pointer away: a pill now lies
  // under the place it pressed "+").
  QMouseEvent away(QEvent::MouseMove, QPointF(1, 1), canvas.mapToGlobal(QPointF(1, 1)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &away);
  settle();
  EXPECT_TRUE(ui::testing::near(pill_fill("dragon fire"), qcolor(themes::accent_primary), 8));
  EXPECT_FALSE(ui::testing::near(pill_fill("New Trigger"), qcolor(themes::accent_primary), 8));

  QTest::keyClick(entry(), Qt::Key_Return);
  settle();
  EXPECT_EQ(entry(), nullptr) << "Enter closes the entry";
  EXPECT_FALSE(trigger_entry().open);
  EXPECT_EQ(trigger_entry().draft, Value("  dragon fire  ")) << "the draft is kept";
}

// The trigger entry is a dense field: its text 8 in from the sides and 10 from top and bottom.
TEST_F(SceneEditing, TheTriggerEntryIsADenseField) {
  click(keyed("add-trigger"_kw));
  QLineEdit* field = entry();
  ASSERT_NE(field, nullptr);
  // The line edit covers just the text; the render node whose widget it is gives the outer box,
  // and the padding is the distance between the two.
  RenderNode* node = nullptr;
  for (RenderNode* n : all("text-field"_kw))
    if (text_field_widget(*n) == field) node = n;
  ASSERT_NE(node, nullptr);
  const QRectF box = node->window_rect();
  const QRect text = field->geometry();
  EXPECT_NEAR(text.left() - box.left(), 8, 1);
  // QRectF::right() is the outer edge, but QRect::right() is the last pixel inside: a text 100
  // wide at 8 has right() 107 and its edge at 108. Hence the + 1 here and for the bottom.
  EXPECT_NEAR(box.right() - (text.right() + 1), 8, 1);
  EXPECT_NEAR(text.top() - box.top(), 10, 1);
  EXPECT_NEAR(box.bottom() - (text.bottom() + 1), 10, 1);
  EXPECT_LT(box.height(), 56);
}

// The narrow layout edits triggers through the text-entry sheet only.
struct NarrowTriggers : SceneEditing {
  // Replaces the base SetUp and repeats its resets, but shows the trigger field alone, with the
  // last argument true for the narrow layout.
  void SetUp() override {
    trigger_entry() = TriggerEntryCells{};
    tx::set_scene_builder_tab("custom"_kw);
    tx::load_scene_builder_scene_from_catalog_id("ada-camp");
    show(padding(Insets::all(16),
                 watch_cell(queries::subscribe_to_scene_builder_ui_scene(), [](RenderNode&, const Value& scene) {
                   return editable_trigger_field_with_context(
                       queries::get_scene_builder_selected_scene_id(), scene.get("scene/triggers"_kw),
                       scene.get("scene/moods"_kw), scene.get("scene/locations"_kw), true);
                 })));
  }
  // The open sheet's field.
  QLineEdit* sheet_field() {
    // The test below checks that no text field exists before a sheet opens, so the last one
    // belongs to the sheet; nullptr means no sheet is open.
    const auto fields = all("text-field"_kw);
    return fields.empty() ? nullptr : text_field_widget(*fields.back());
  }
  // Opens the sheet from `opener`, enters `text` and confirms it.
  void confirm_in_sheet(const RenderNode* opener, const std::string& text) {
    // Empties the field first, because the sheet of the entry tile edits a phrase that already
    // exists. An empty text therefore confirms a blank field. Return confirms, and settle() lets
    // the sheet close before the test looks for fields again.
    click(opener);
    QLineEdit* field = sheet_field();
    ASSERT_NE(field, nullptr) << "the sheet opened";
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    if (!text.empty()) QTest::keyClicks(field, QString::fromStdString(text));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
  }
};

TEST_F(NarrowTriggers, TheSheetsAddATrimmedTriggerAddNothingBlankAndRemoveTheEditedOneWhenEmptied) {
  EXPECT_EQ(text_node("Triggers"), nullptr) << "no header on the narrow layout";
  EXPECT_TRUE(all("text-field"_kw).empty()) << "nothing edits in place";
  confirm_in_sheet(keyed("add-trigger"_kw), "  dragon fire  ");
  EXPECT_EQ(phrases(), (std::vector<std::string>{"dragon fire"}));
  EXPECT_TRUE(trigger_entry().open) << "the entry opens on the new trigger";
  EXPECT_EQ(trigger_entry().draft, Value("dragon fire"));
  EXPECT_TRUE(all("text-field"_kw).empty()) << "the sheet closed";

  // The spaces trim to nothing, so no trigger is made. An empty confirm from the entry tile
  // further down behaves differently: it removes the trigger.
  confirm_in_sheet(keyed("add-trigger"_kw), "   ");
  EXPECT_EQ(phrases(), (std::vector<std::string>{"dragon fire"})) << "a blank text adds nothing";

  // The entry tile edits the open trigger through its own sheet; the text is kept trimmed.
  const std::size_t pills = 1;
  const RenderNode* tile = nullptr;
  for (RenderNode* n : all("text"_kw))
    if (n->element().prop("text"_kw) == Value("dragon fire")) tile = n;  // the last one drawn: the entry tile
  confirm_in_sheet(tile, " ember ");
  EXPECT_EQ(phrases(), (std::vector<std::string>{"ember"}));
  EXPECT_EQ(trigger_entry().draft, Value("ember"));
  EXPECT_TRUE(trigger_entry().open) << "the entry stays open";
  EXPECT_EQ(triggers().count(), pills);

  tile = nullptr;
  for (RenderNode* n : all("text"_kw))
    if (n->element().prop("text"_kw) == Value("ember")) tile = n;
  confirm_in_sheet(tile, "");
  EXPECT_EQ(triggers().count(), 0u) << "confirmed empty, the edited trigger goes";
  EXPECT_NE(text_node("Trigger"), nullptr) << "the tile shows the hint for an empty entry";
}

TEST_F(SceneEditing, ClearingRemovesTheTriggerAndTypingAgainRestoresItUnderItsId) {
  click(keyed("add-trigger"_kw));
  retype(entry(), "storm");
  const Value id = editing_id();
  click(keyed("add-trigger"_kw));
  const Value other = editing_id();
  click(text_node("storm"));  // edit the first again
  ASSERT_EQ(editing_id(), id);
  EXPECT_EQ(entry()->text(), "storm");

  retype(entry(), "");
  EXPECT_EQ(phrases(), (std::vector<std::string>{"New Trigger"})) << "a blank phrase removes its trigger";
  ASSERT_NE(entry(), nullptr) << "the entry stays open";
  // The cleared trigger is gone from the working scene, but the entry still holds it, so the next
  // text can store it under the same id. The comparison goes by id because the order may have
  // changed.
  type(entry(), "rain");
  EXPECT_EQ(phrases_by_id(),
            (std::map<std::string, std::string>{{to_text(id), "rain"}, {to_text(other), "New Trigger"}}))
      << "back under its id";

  // Its close mark removes it, yet the entry stays open on it, and the next keystroke restores it.
  click(close_mark("rain"));
  EXPECT_EQ(phrases(), (std::vector<std::string>{"New Trigger"}));
  ASSERT_NE(entry(), nullptr);
  // The draft was still "rain" when the mark was pressed, so one more "y" gives "rainy" and not
  // "y".
  type(entry(), "y");
  EXPECT_EQ(phrases_by_id(),
            (std::map<std::string, std::string>{{to_text(id), "rainy"}, {to_text(other), "New Trigger"}}));

  // The primary pill closes the entry; pressed again it opens on the stored phrase.
  click(text_node("rainy"));
  EXPECT_EQ(entry(), nullptr);
  click(text_node("rainy"));
  ASSERT_NE(entry(), nullptr);
  EXPECT_EQ(entry()->text(), "rainy");
}

TEST_F(SceneEditing, MoodAndLocationChoicesKeepEachOtherAndPressingTheChosenOneAgainRemovesIt) {
  click(keyed("add-trigger"_kw));
  retype(entry(), "ember");
  const Value trigger_key = editing_id();
  auto edited = [&] {
    for (const Value& t : triggers().items())
      if (t.get("scene-trigger/id"_kw) == trigger_key) return t;
    return Value();
  };
  click(text_node("Calm"));
  EXPECT_EQ(edited().get("scene-trigger/mood"_kw), Value("Calm"));
  click(text_node("Forest"));
  EXPECT_EQ(edited().get("scene-trigger/location"_kw), Value("Forest"));
  EXPECT_EQ(edited().get("scene-trigger/mood"_kw), Value("Calm")) << "a location keeps the mood";
  click(text_node("Calm"));
  // The key must be absent, not present with nil; that is why contains() is checked and not get().
  EXPECT_FALSE(edited().contains("scene-trigger/mood"_kw)) << "pressed again, the mood key is gone";
  EXPECT_EQ(edited().get("scene-trigger/location"_kw), Value("Forest"));
  // retype() passes through an empty field, which removes the trigger for a moment, so the
  // location must come back with it from what the entry holds.
  retype(entry(), "embers");
  EXPECT_EQ(edited().get("scene-trigger/location"_kw), Value("Forest")) << "typing keeps the location";
}

// A picked tile keeps the focus it took (the entry's text is not typed into by the next key);
// Enter in the entry still closes it.
TEST_F(SceneEditing, APickedMoodOrLocationKeepsTheFocusAndEnterInTheEntryClosesIt) {
  click(keyed("add-trigger"_kw));
  retype(entry(), "ember");
  for (const char* tile : {"Calm", "Forest", "Calm"}) {
    // As the window system delivers it: a press gives the focus by the pressed widget's policy.
    ASSERT_NE(text_node(tile), nullptr);
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, text_node(tile)->window_rect().center().toPoint());
    settle();
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), &canvas) << "after " << tile;
  }
  EXPECT_EQ(entry()->text(), "ember");
  QTest::mouseClick(entry(), Qt::LeftButton);
  settle();
  ASSERT_EQ(QApplication::focusWidget(), entry());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(trigger_entry().open) << "Enter closes the entry";
  EXPECT_EQ(entry(), nullptr);
}

TEST_F(SceneEditing, AnotherSceneClosesTheEntryAndClearsItsTextBeforeDrawing) {
  click(keyed("add-trigger"_kw));
  ASSERT_TRUE(trigger_entry().open);
  tx::load_scene_builder_scene_from_catalog_id("ada-cave");
  settle();
  // Left over, the draft and the trigger being edited would belong to ada-camp, and the next
  // keystroke could store them in ada-cave.
  EXPECT_FALSE(trigger_entry().open);
  EXPECT_EQ(trigger_entry().draft, Value(""));
  EXPECT_EQ(trigger_entry().editing_trigger, Value());
  EXPECT_EQ(trigger_entry().scene_id, Value("ada-cave"));
  EXPECT_TRUE(all("text-field"_kw).size() == 2u) << "name and description only";
}

TEST_F(SceneEditing, ATilePressTogglesTheMoodAndMovesTheTileAmongTheSelected) {
  tab = "moods-locations"_kw;
  show_live();
  auto order = [&] {
    std::vector<std::pair<double, std::string>> tops;
    for (const char* mood : {"Calm", "Casual", "Tense"})
      tops.emplace_back(keyed(Value::vector({"option"_kw, mood}))->window_rect().top(), mood);
    std::sort(tops.begin(), tops.end());
    std::vector<std::string> out;
    for (auto& [top, mood] : tops) out.push_back(mood);
    return out;
  };
  // ada-camp starts with Calm chosen, and chosen tiles go above the rest. Adding Tense lifts it
  // over Casual; dropping Calm leaves Tense on top and puts Calm back ahead of Casual, in catalog
  // order.
  EXPECT_EQ(order(), (std::vector<std::string>{"Calm", "Casual", "Tense"}));
  click(keyed(Value::vector({"option"_kw, "Tense"})));
  EXPECT_EQ(moods(), Value::set({"Calm", "Tense"}));
  EXPECT_EQ(order(), (std::vector<std::string>{"Calm", "Tense", "Casual"})) << "catalog order among the selected";
  click(keyed(Value::vector({"option"_kw, "Calm"})));
  EXPECT_EQ(moods(), Value::set({"Tense"}));
  EXPECT_EQ(order(), (std::vector<std::string>{"Tense", "Calm", "Casual"}));
}

// --- the flash --------------------------------------------------------------------------------------

struct FlashTest : SceneBuilderWindow {
  // The builder reads these on each build, and rebuild is the handle it saved on the last one.
  // change() must therefore set the props before it calls rebuild(), or the old ones are drawn.
  Value column_props;
  RebuildFn rebuild;

  void show_column(Value props) {
    column_props = std::move(props);
    show(align(Alignment::top_left(), sized_box(320, 200, stateful_builder([this](RenderNode&, const RebuildFn& r) {
                                                  rebuild = r;
                                                  return selectable_column(column_props);
                                                }))));
  }
  void change(Value props) {
    column_props = std::move(props);
    rebuild();
    frames(1);
  }
  // Without a message the flash is still asked for and its number can stay the same, so the
  // missing message alone has to end it.
  Value props(int seq, bool message = true) {
    return Value::map({{"title"_kw, "Moods"},
                       {"options"_kw, Value::vector({"Calm"})},
                       {"error-message"_kw, message ? Value("Required \u2014 choose at least one mood.") : Value()},
                       {"validation-flash?"_kw, true},
                       {"validation-flash-seq"_kw, seq},
                       {"on-validation-flash-end!"_kw, record("end")}});
  }
  // The chip's fill under the flash of `seq`; invalid when no such flash is shown.
  QColor chip(int seq) {
    // The number is part of the key, so asking for an old seq finds nothing once a new flash has
    // replaced it. From there the search follows first children down to the first decorated box.
    RenderNode* flash = keyed(Value("scene-validation-error-Moods-" + std::to_string(seq)));
    if (flash == nullptr) return QColor();
    for (RenderNode* n = flash; n != nullptr; n = n->child_count() > 0 ? &n->child(0) : nullptr)
      if (n->element().kind_name() == "decorated-box"_kw)
        return Decoration::from(n->element().prop("decoration"_kw)).fill;
    return QColor();
  }
  // Steps one 16 ms frame at a time and rounds up: 500 ms takes 32 steps, 512 ms in all.
  void run(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 16ms) loop.advance(16ms);
  }
};

TEST_F(FlashTest, TheFlashHoldsThenFadesOverFifteenHundredMillisecondsAndEndsOnce) {
  const QColor soft = qcolor(themes::accent_soft);
  show_column(props(1));
  log.clear();
  EXPECT_EQ(chip(1).rgba(), soft.rgba());
  run(500ms);  // with the frames that showed it, about 680 ms in
  EXPECT_EQ(chip(1).alpha(), soft.alpha()) << "held for the first half";
  // Puts the clock near 1190 ms, between the 750 ms where the fade begins and the end at 1500.
  run(500ms);
  EXPECT_GT(chip(1).alpha(), 0);
  EXPECT_LT(chip(1).alpha(), soft.alpha()) << "fading in the second half";
  EXPECT_TRUE(log.empty());
  // Passes 1500 ms, to about 1590, so the fade is over and the end has been reported.
  run(400ms);
  EXPECT_EQ(chip(1).alpha(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"end"});
  run(1000ms);
  EXPECT_EQ(log, std::vector<std::string>{"end"}) << "called once";

  // A new number starts again at full colour, also mid-run.
  change(props(2));
  // About one second in, run 2 is fading but not finished, so the change to 3 cuts it off before
  // its call.
  run(1000ms);
  change(props(3));
  EXPECT_EQ(chip(3).rgba(), soft.rgba());
  // Run 2 would have ended by now, about two seconds after it began, while 3 has roughly another
  // half second to go.
  run(1000ms);
  EXPECT_EQ(log, std::vector<std::string>{"end"}) << "the cut run of 2 reports nothing; 3 is still running";
  run(600ms);
  EXPECT_EQ(log, (std::vector<std::string>{"end", "end"}));
}

TEST_F(FlashTest, AMessageRemovedMidFlashEndsItWithoutTheCall) {
  show_column(props(1));
  log.clear();
  run(600ms);
  change(props(1, false));
  EXPECT_FALSE(chip(1).isValid());
  // Well past the 1500 ms at which the flash would have ended, so a call still pending would show
  // in the log.
  run(2000ms);
  EXPECT_TRUE(log.empty());
}

}  // namespace scene_builder_editing_test
}  // namespace zorva::ui::views::scene_builder
