// The volume value field: the number shown, the entries a commit accepts (any length, no
// overflow), the desktop field opened in place and committed by Enter or a press outside, the
// shared controller and flag that outlive a row, the mobile sheet, and what a commit writes.
#include "ui/components/volume_value_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/state/queries.h"
#include "core/edn.h"
#include "ui/components/volume_controls_support.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::components::general {
namespace volume_value_field_test {

using namespace testing;
namespace queries = app::state::queries;

const QPointF kNumber(17, 14);     // inside the 34 × 28 number at the top left
const QPointF kOutside(100, 200);  // on the grey strip below

// Mounts the field with its live level watched and drives the real line edit by key events. The
// controller and the editing flag are looked up by channel and not through a mounted row, so a
// test can read them when no field is on screen.
struct ValueField : VolumeControlsTest {
  // The channel's field fed by its live volume, over a strip that lies outside it.
  Element field_of(const char* channel, bool mobile = false, std::size_t copies = 1) {
    // Copies stand side by side in one row, each with its own subscription to the same channel.
    std::vector<Element> fields;
    for (std::size_t i = 0; i < copies; ++i)
      fields.push_back(watch_cell(
          queries::subscribe_to_volume(Value::keyword(channel)), [channel, mobile](RenderNode&, const Value& v) {
            return volume_value_field(
                Value::map({{"volume-key"_kw, Value::keyword(channel)}, {"live-value"_kw, v}, {"mobile?"_kw, mobile}}));
          }));
    // Start alignment and minimal sizes keep the first field at the top left, where kNumber
    // expects it. The strip follows below the 28 high number and is 300 high, so kOutside at y =
    // 200 falls on it.
    return column(
        {row(std::move(fields), Value::map({{"main-size"_kw, "min"_kw}})), sized_box(300, 300, colored_box(Qt::gray))},
        Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  }
  // Compared with true, so a channel without an entry counts as not editing.
  bool editing(const char* channel) { return volume_value_editing().get(Value::keyword(channel)) == Value(true); }
  // Returns nothing because a fatal gtest assertion can only be used in a void function.
  void open_and_retype(const char* keys) {
    press(kNumber);
    ASSERT_NE(edit(), nullptr);
    // Select all and delete clear the field whatever it held, so empty keys leave an empty entry.
    QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit(), Qt::Key_Backspace);
    type(keys);
  }
  int volume_writes() { return playback.count("set-runtime-channel-volume"); }
};

TEST(VolumeValueText, RoundsHalvesUpFromTheExactValueAndShowsZeroForNoNumber) {
  const double below_half = std::nextafter(0.5, 0.0);  // 0.49999999999999994: + 0.5 rounds to 1.0
  // The result is the exact value plus a half with the fraction dropped towards zero: 2.5 gives 3,
  // and -1.7 gives -1.2 and so -1. 9.3e18 lies above the largest signed 64-bit integer, about
  // 9.22e18, and shows "0" like the values that are no finite number. 4.0e15 + 0.5 is still exact
  // as a double, so its half has to round up too.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "0"},  {false, "0"},        {"42", "0"},     {49.5, "50"},      {49.49, "49"},
      {37.5, "38"},    {100, "100"},        {0, "0"},        {below_half, "0"}, {2.5, "3"},
      {99.999, "100"}, {std::nan(""), "0"}, {INFINITY, "0"}, {-INFINITY, "0"},  {1e300, "0"},
      {9.3e18, "0"},   {-0.7, "0"},         {-1.5, "-1"},    {-1.7, "-1"},      {4.0e15 + 0.5, "4000000000000001"},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(rounded_volume_text(given), shown) << edn::print(given);
}

TEST(VolumeValueEntry, AcceptsWholeNumbersFromZeroToAHundredOfAnyLength) {
  const std::string thirty(30, '9');
  // 18446744073709551616 is 2 to the 64th: summed up in 64 unsigned bits it would wrap to 0 and
  // pass as a valid level. Forty zeros before 55 show that the value is limited, not the length.
  // "-0" is accepted because its value is in range, whereas "50.0" is refused for its form
  // although it is a whole number.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"42", 42},
      {" 42 ", 42},
      {"\t7\n", 7},
      {"007", 7},
      {"100", 100},
      {"0", 0},
      {"+5", 5},
      {"-0", 0},
      {std::string(40, '0') + "55", 55},
      {"101", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"4.2", std::nullopt},
      {"50.0", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"4 2", std::nullopt},
      {"abc", std::nullopt},
      {"1e2", std::nullopt},
      {thirty, std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0x10", std::nullopt},
  };
  // A refusal is an empty optional, which keeps it apart from the valid level 0.
  for (const auto& [entry, level] : cases) EXPECT_EQ(volume_entry_level(entry), level) << "[" << entry << "]";
  EXPECT_EQ(volume_title("music"_kw), "Music volume");
  EXPECT_EQ(volume_title("ambience"_kw), "Ambience volume");
}

TEST_F(ValueField, APressOpensTheFieldAndEnterCommitsAValidLevel) {
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 40.0);
  show(field_of("music"));
  EXPECT_EQ(texts(), std::vector<std::string>{"40"});
  EXPECT_EQ(find("text-field"_kw), nullptr);
  EXPECT_EQ(find("sized-box"_kw)->window_rect().width(), kVolumeValueWidth);

  press(kNumber);
  ASSERT_NE(edit(), nullptr);
  EXPECT_TRUE(editing("music"));
  EXPECT_EQ(edit()->text(), "40");
  EXPECT_TRUE(edit()->hasFocus());
  EXPECT_EQ(edit()->selectedText(), "40") << "typing replaces the number";
  EXPECT_EQ(find("text-field"_kw)->element().key(), Value("volume-input-editing-music"));
  // Typing changes only the controller, which keeps the raw "007". The commit parses it, and the
  // number shown afterwards is "7" because it comes from the live volume again.
  type("007");
  EXPECT_EQ(volume_value_controller("music"_kw)->text(), "007");
  EXPECT_EQ(ui("ui/music-volume"), Value(40.0)) << "typing writes nothing";
  EXPECT_EQ(volume_writes(), 0);

  key(edit(), Qt::Key_Return);
  EXPECT_EQ(find("text-field"_kw), nullptr);
  EXPECT_FALSE(editing("music"));
  EXPECT_EQ(texts(), std::vector<std::string>{"7"});
  // One commit sets the live and the ghost level together and leaves the channel unmuted.
  EXPECT_EQ(ui("ui/music-volume"), Value(7.0));
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(7.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
  // The engine takes a fraction, so level 7 is sent as 7 / 100 = 0.07, while the state and the
  // preferences keep 7.
  EXPECT_EQ(playback.calls().back().args, Value::vector({"music"_kw, 0.07}));
  EXPECT_EQ(stored("zorva.volume.u1.music.live"), 7.0);
  EXPECT_EQ(stored("zorva.volume.u1.music.ghost"), 7.0);
  EXPECT_EQ(prefs->get_bool("zorva.volume.u1.music.muted"), false);
}

TEST_F(ValueField, EntriesOutOfRangeOrEmptyAreRevertedAndWriteNothing) {
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 40.0);
  show(field_of("music"));
  // One entry above the range, one empty and one too long for a 64-bit integer. The level stays 40
  // throughout, so each pass starts from the same field.
  for (const std::string& entry : {std::string("101"), std::string(), std::string(30, '9')}) {
    SCOPED_TRACE("[" + entry + "]");
    open_and_retype(entry.c_str());
    // The entry stands in the field as typed, so it is the commit that refuses it and not the
    // typing.
    EXPECT_EQ(edit()->text().toStdString(), entry);
    key(edit(), Qt::Key_Return);
    EXPECT_EQ(find("text-field"_kw), nullptr);
    EXPECT_EQ(texts(), std::vector<std::string>{"40"});
    EXPECT_EQ(volume_value_controller("music"_kw)->text(), "40") << "reverted to the level shown";
  }
  // Counted over all three entries. With a user signed in, a write would also have shown up in the
  // preferences.
  EXPECT_EQ(volume_writes(), 0);
  EXPECT_EQ(ui("ui/music-volume"), Value(40.0));
  EXPECT_FALSE(stored("zorva.volume.u1.music.live").has_value());
}

TEST_F(ValueField, OnlyDigitsGetInAndTabLeavesTheFieldOpen) {
  set_ui("ui/ambience-volume"_kw, 12.0);
  show(field_of("ambience"));
  // The desktop field drops the other characters as they are typed: "a-4.b2 x" leaves 4 and 2,
  // hence "42".
  open_and_retype("a-4.b2 x");
  EXPECT_EQ(edit()->text(), "42");
  key(edit(), Qt::Key_Tab);
  EXPECT_NE(find("text-field"_kw), nullptr) << "focus lost another way commits nothing";
  EXPECT_TRUE(editing("ambience"));
  EXPECT_EQ(ui("ui/ambience-volume"), Value(12.0));

  // A press outside commits, also when the field no longer has the focus.
  edit()->setFocus();
  press(kOutside);
  EXPECT_EQ(find("text-field"_kw), nullptr);
  EXPECT_EQ(ui("ui/ambience-volume"), Value(42.0));
  EXPECT_FALSE(stored("zorva.volume.u1.ambience.live").has_value()) << "nobody signed in: nothing saved";
}

// The level typed, 33, differs from the live level of 41 set midway, so each check tells whether a
// field took its text from the shared controller or from the volume.
TEST_F(ValueField, FieldsOfAChannelShareControllerAndFlagWhichOutliveTheRow) {
  set_ui("ui/music-volume"_kw, 40.0);
  set_ui("ui/ambience-volume"_kw, 60.0);
  show(field_of("music", false, 2));
  // Asking twice has to give the same controller, not an equal one, or two fields would not see
  // each other's typing.
  EXPECT_EQ(volume_value_controller("music"_kw), volume_value_controller("music"_kw));
  EXPECT_NE(volume_value_controller("music"_kw), volume_value_controller("ambience"_kw));
  // The point lies in the first of the two fields. The second stays a plain number until something
  // rebuilds it.
  press(kNumber);
  ASSERT_EQ(all("text-field"_kw).size(), 1u) << "the pressed field opens";
  type("33");
  // The other field reads the shared flag at its next build: it opens with the same text.
  set_ui("ui/music-volume"_kw, 41.0);
  settle();
  ASSERT_EQ(all("text-field"_kw).size(), 2u);
  EXPECT_EQ(edit(0)->text(), "33");
  EXPECT_EQ(edit(1)->text(), "33");

  // The row goes while the field is open; the next field of the channel comes back open.
  show(sized_box(10, 10));
  // Removing the row neither commits nor clears the flag, so the unfinished entry can be taken up
  // again.
  EXPECT_TRUE(editing("music"));
  show(field_of("music"));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "33");
  EXPECT_TRUE(edit()->hasFocus());
  EXPECT_FALSE(editing("ambience"));
  key(edit(), Qt::Key_Return);
  // The reopened field commits what was typed in the earlier one, and the other channel keeps its
  // level.
  EXPECT_EQ(ui("ui/music-volume"), Value(33.0));
  EXPECT_EQ(ui("ui/ambience-volume"), Value(60.0));
}

TEST_F(ValueField, ACommitUnmutesAMutedChannelAndSavesItNotMuted) {
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 0.0);
  set_ui("ui/music-ghost-volume"_kw, 60.0);
  set_ui("ui/music-mute-state"_kw, "muted"_kw);
  // Saved as muted beforehand, so the false found at the end proves that the commit wrote it.
  prefs->set_bool("zorva.volume.u1.music.muted", true);
  show(field_of("music"));
  EXPECT_EQ(texts(), std::vector<std::string>{"0"});
  open_and_retype("25");
  key(edit(), Qt::Key_Return);
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
  EXPECT_EQ(ui("ui/music-volume"), Value(25.0));
  // The earlier ghost of 60 is replaced, not kept beside the new level.
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(25.0));
  EXPECT_EQ(prefs->get_bool("zorva.volume.u1.music.muted"), false);
  EXPECT_EQ(stored("zorva.volume.u1.music.live"), 25.0);
}

TEST_F(ValueField, TheMobileFormCommitsThroughTheSheetWithTheSameRule) {
  sign_in("u1");
  set_ui("ui/ambience-volume"_kw, 30.0);
  show(field_of("ambience", true));
  EXPECT_FALSE(editing("ambience"));
  struct Case {
    const char* entry;
    double level;
  };
  // Each pass starts from the level the one before it left. " 42 " is trimmed and sets 42, the
  // next two are refused and leave it at 42, and "0" is a valid level, not an empty entry.
  for (const Case& c : {Case{" 42 ", 42.0}, Case{"4.2", 42.0}, Case{"loud", 42.0}, Case{"0", 0.0}}) {
    SCOPED_TRACE(c.entry);
    press(kNumber);
    ASSERT_NE(edit(), nullptr) << "the sheet's field";
    // Read while the sheet is open, since its title is gone once the entry is committed.
    const std::vector<std::string> shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Ambience volume"), shown.end());
    QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit(), Qt::Key_Backspace);
    type(c.entry);
    key(edit(), Qt::Key_Return);
    EXPECT_EQ(find("text-field"_kw), nullptr);
    EXPECT_EQ(ui("ui/ambience-volume"), Value(c.level));
    EXPECT_EQ(stored("zorva.volume.u1.ambience.live"), c.level);
    EXPECT_FALSE(editing("ambience")) << "the mobile form never opens in place";
  }
}

TEST_F(ValueField, AnUnsupportedChannelIsABrokenContract) {
  // The throw comes from the call that builds the element, so nothing has to be mounted.
  EXPECT_THROW(volume_value_field(Value::map({{"volume-key"_kw, "voice"_kw}})), Error);
}

}  // namespace volume_value_field_test
}  // namespace zorva::ui::components::general
