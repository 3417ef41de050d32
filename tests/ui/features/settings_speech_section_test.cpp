// The Speech Recognition section and the Session Management section offscreen: the order of the
// speech section's parts and its cases (permission, loading, empty lists, a failed indicator, the
// prompts under their own lines, the picker action, the mode spinner); the session switches for
// users with and without control, a busy playback and loading flags.
#include "ui/features/settings_speech_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/features/settings_selection.h"
#include "ui/features/settings_session_management.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::features::settings {
namespace settings_speech_section_test {

// Renders the speech and session sections from plain property maps and reads the result back from
// the render tree. base_props() describes a ready, closed section, with() overrides single
// properties of it, show() mounts and lays it out, and words() returns the visible texts in order,
// which most checks compare. Handlers do nothing, because what counts is whether one is present: a
// switch without on-changed is a disabled one. Each show() replaces the mounted tree, so words and
// nodes have to be read after it.
const Value kNoop = make_fn("noop", [](std::span<const Value>) { return Value(); });
// The titles are what an open picker lists. Speakers is also the label in base_props(), so an open
// output picker shows that word in its line and again among the options.
const Value kOutputs = edn::read(R"([{:selection-id "route:default" :title "System Default" :default-route? true}
                                     {:selection-id "output:s" :title "Speakers"}])");
const Value kMics = edn::read(R"([{:selection-id "input:a" :title "Desk Mic"}])");

// Mounts one section at a fixed width and offers lookups by visible text, so the tests can state
// order and content without knowing how the widgets are nested.
class SectionTest : public ::testing::Test {
 protected:
  // The session section's sliders draw from the shared drag cell, so an entry left by another test
  // would move them.
  void SetUp() override { change_sensitivity_drag()->reset(Value::map()); }
  void show(Element e) {
    // The height is left open, so a section grows with its content when a picker or a prompt
    // opens.
    h.mount(align(Alignment::top_left(), sized_box(500, std::nullopt, std::move(e))));
    h.step();
  }
  // The words shown, in tree order (icon glyphs left out).
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (const RenderNode* n : h.find_all("text"_kw)) {
      const std::string t(n->element().prop("text"_kw).as_string());
      // Only the first byte is tested. From 0xE0 on it starts a UTF-8 sequence of three or more
      // bytes, as icon glyphs do, while "Select Other…" begins with ASCII and stays. The cast
      // matters because char may be signed, and then no byte would reach 0xE0.
      if (t.empty() || static_cast<unsigned char>(t[0]) < 0xE0) out.push_back(t);
    }
    return out;
  }
  bool shows(const std::string& t) const {
    const auto w = words();
    return std::find(w.begin(), w.end(), t) != w.end();
  }
  // Gives the first match, or the number of words when the text is absent. Callers must rule out
  // that value before they use it as a position or compare it.
  std::ptrdiff_t index_of(const std::string& t) const {
    const auto w = words();
    return std::find(w.begin(), w.end(), t) - w.begin();
  }
  ui::testing::UiHarness h{{500, 1400}};
};

// Both pickers are closed, nothing is loading, and there is no output picker handler and no
// handler for the mode. A test adds just the properties its case is about.
Value base_props() {
  return Value::map({{"output-options"_kw, kOutputs},
                     {"output-label"_kw, "Speakers"},
                     {"microphone-options"_kw, kMics},
                     {"microphone-label"_kw, "Desk Mic"},
                     {"selected-language"_kw, "English"},
                     {"on-toggle-dropdown"_kw, kNoop}});
}

Value with(std::initializer_list<std::pair<Value, Value>> extra) {
  Value p = base_props();
  // A later pair replaces the base value. Passing nil is how a test takes a label away.
  for (const auto& [k, v] : extra) p = std::move(p).assoc(k, v);
  return p;
}

TEST_F(SectionTest, ThePartsInTheirOrder) {
  show(speech_recognition_section(base_props()));
  // With the pickers closed no option title may appear, so the complete list also proves that
  // nothing extra is shown. The mode's switch has no text and sits between Cloud and Local.
  EXPECT_EQ(words(), (std::vector<std::string>{"Output device: Speakers", "Microphone: Desk Mic",
                                               "Sensitivity (dB):", "Language: English", "Mode:", "Cloud", "Local"}));
}

// The pickers' lines, the sensitivity caption and the mode start at one edge, and the mode's
// switch keeps clear of the words on either side of it.
TEST_F(SectionTest, TheRowsLineUpAndTheModeWordsKeepClearOfTheSwitch) {
  // The mode gets a handler and is enabled, so that its switch is laid out in its working form.
  show(speech_recognition_section(with({{"asr-enabled?"_kw, true}, {"on-asr-changed"_kw, kNoop}})));
  auto text_rect = [&](const std::string& t) {
    // Returns the first node with exactly this text. A missing text is reported and gives an empty
    // rectangle, so the remaining comparisons still run.
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == t) return h.rect(n);
    ADD_FAILURE() << "no text " << t;
    return QRectF();
  };
  const double edge = text_rect("Sensitivity (dB):").left();
  for (const char* t : {"Output device: Speakers", "Microphone: Desk Mic", "Language: English", "Mode:", "Cloud"})
    EXPECT_DOUBLE_EQ(text_rect(t).left(), edge) << t;
  const QRectF toggle = h.rect(h.find_key("asr-mode-switch"));
  // An empty rectangle would make the gaps below meaningless, so the test stops here.
  ASSERT_FALSE(toggle.isEmpty());
  // At least 6 units must stay free on either side of the switch.
  EXPECT_GE(toggle.left() - text_rect("Cloud").right(), 6);
  EXPECT_GE(text_rect("Local").left() - toggle.right(), 6);
}

TEST_F(SectionTest, TheMicrophoneLineInItsCases) {
  struct Row {
    const char* name;
    Value props;
    std::vector<std::string> expected;  // the words between the output line and the slider's caption
  };
  // The rows fix which state wins. A missing permission beats both loading and an open picker, a
  // known label beats loading, and an indicator's key is looked up in the options, so input:a
  // shows Desk Mic although the label says Other.
  const std::vector<Row> rows = {
      {"permission required while loading keeps the picker shut",
       with({{"microphone-permission-required?"_kw, true},
             {"microphone-loading?"_kw, true},
             {"microphone-label"_kw, Value()},
             {"open-dropdown"_kw, "microphone"_kw}}),
       {"Microphone: Permission Required"}},
      {"no microphones and not loading",
       with({{"microphone-options"_kw, Value::vector()},
             {"microphone-label"_kw, Value()},
             {"open-dropdown"_kw, "microphone"_kw}}),
       {"Microphone: "}},
      {"loading with a known label shows the line", with({{"microphone-loading?"_kw, true}}), {"Microphone: Desk Mic"}},
      {"loading without a label",
       with({{"microphone-loading?"_kw, true}, {"microphone-label"_kw, Value()}}),
       {"Loading microphones..."}},
      {"open and listed", with({{"open-dropdown"_kw, "microphone"_kw}}), {"Microphone: Desk Mic", "Desk Mic"}},
      {"the indicated title replaces the label",
       with({{"microphone-indicator"_kw, edn::read(R"({:key "input:a" :state :pending})")},
             {"microphone-label"_kw, "Other"}}),
       {"Microphone: Desk Mic"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    show(speech_recognition_section(row.props));
    const auto w = words();
    // Cuts out the words between two texts that every row shows. Both anchors are needed: an
    // absent one would place the iterators at or beyond the end.
    const auto from = w.begin() + index_of("Output device: Speakers") + 1;
    const auto to = w.begin() + index_of("Sensitivity (dB):");
    EXPECT_EQ(std::vector<std::string>(from, to), row.expected);
  }
}

TEST_F(SectionTest, TheOutputBlockInItsCases) {
  struct Row {
    const char* name;
    Value props;
    std::vector<std::string> expected;  // the words before the microphone line
  };
  // Without a label the line shows the loading or error text, and an open picker repeats it in
  // place of its options, hence the doubled words. A failed indicator for the default route does
  // not take over the label, unlike the pending one in the microphone rows.
  const std::vector<Row> rows = {
      {"no label, picker open while loading",
       with({{"output-label"_kw, Value()}, {"output-loading?"_kw, true}, {"open-dropdown"_kw, "output"_kw}}),
       {"Loading output devices...", "Loading output devices..."}},
      {"no label, an error, an empty list",
       with({{"output-label"_kw, Value()},
             {"output-options"_kw, Value::vector()},
             {"output-error"_kw, "Output devices could not be listed."},
             {"open-dropdown"_kw, "output"_kw}}),
       {"Output devices could not be listed.", "Output devices could not be listed."}},
      {"a failed indicator keeps the label",
       with({{"output-indicator"_kw, edn::read(R"({:key "route:default" :state :failed})")}}),
       {"Output device: Speakers"}},
      {"open without a picker: no Select Other",
       with({{"open-dropdown"_kw, "output"_kw}}),
       {"Output device: Speakers", "System Default", "Speakers"}},
      {"open with a picker",
       with({{"open-dropdown"_kw, "output"_kw}, {"on-show-output-picker"_kw, kNoop}}),
       {"Output device: Speakers", "System Default", "Speakers", "Select Other…"}},
      {"a notice",
       with({{"output-notice"_kw, "This browser plays through the phone's current output."}}),
       {"Output device: Speakers", "This browser plays through the phone's current output."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    show(speech_recognition_section(row.props));
    const auto w = words();
    // Everything before the microphone line belongs to the output block, so a notice or an option
    // that ended up below it would be missing here.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + index_of("Microphone: Desk Mic")), row.expected);
  }
}

TEST_F(SectionTest, EachConfirmationStandsUnderItsOwnLine) {
  for (const char* role : {"output", "input"}) {
    SCOPED_TRACE(role);
    // The records differ in their role alone, so a change in the prompt's place can come from
    // nothing else.
    const Value record =
        Value::map({{"role"_kw, Value::keyword(role)}, {"pairing"_kw, "same-device"_kw}, {"option"_kw, kMics.nth(0)}});
    show(speech_recognition_section(with({{"shared-device-confirmation"_kw, record}})));
    // Asks the selection code for the wording, so the section has to show the same message and the
    // sentence is not repeated here.
    const std::ptrdiff_t message = index_of(shared_device_message(record));
    const std::ptrdiff_t microphone = index_of("Microphone: Desk Mic");
    // A missing message gets the index words().size(), which lies after the microphone line.
    // Without this check the input case would pass with no prompt shown.
    ASSERT_LT(message, static_cast<std::ptrdiff_t>(words().size()));
    // The output's prompt stands above the microphone line and the input's below it.
    EXPECT_EQ(message < microphone, std::string(role) == "output");
    const std::vector<std::string> w = words();
    // A single Continue shows that the prompt is not drawn under both lines at once.
    EXPECT_EQ(std::count(w.begin(), w.end(), "Continue"), 1);
  }
}

TEST_F(SectionTest, TheModeShowsASpinnerWhileChangingWhateverTheLock) {
  // The spinner takes the place of the switch, so the mode cannot be toggled again while it is
  // changing, and the lock must not bring the switch back.
  for (bool locked : {false, true}) {
    show(local_asr_setting(Value::map({{"changing?"_kw, true}, {"locked?"_kw, locked}, {"on-changed"_kw, kNoop}})));
    EXPECT_NE(h.find_key("asr-mode-spinner"), nullptr);
    EXPECT_EQ(h.find_key("asr-mode-switch"), nullptr);
  }
  show(local_asr_setting(Value::map({{"enabled?"_kw, true}, {"on-changed"_kw, kNoop}})));
  EXPECT_NE(h.find_key("asr-mode-switch"), nullptr);
  // Pins the number of languages offered; adding or removing one means changing this number too.
  EXPECT_EQ(speech_language_options().count(), 39u);
}

// Three causes act differently here: missing control disables all the switches, a busy playback
// disables the first one, and a loading flag swaps its own switch for a spinner.
TEST_F(SectionTest, SessionSwitchesFollowControlPlaybackAndLoading) {
  struct Row {
    const char* name;
    Value props;
    std::vector<bool> enabled;  // the switches shown, in order
    std::size_t spinners;
    bool notice;
  };
  // The loading row lists five switches and one spinner instead of six switches, because the
  // loading one leaves the row altogether.
  const std::vector<Row> rows = {
      {"no control", Value::map(), {false, false, false, false, false, false}, 0, true},
      {"control", Value::map({{"can-control?"_kw, true}}), {true, true, true, true, true, true}, 0, false},
      {"playback busy",
       Value::map({{"can-control?"_kw, true}, {"playback-transitioning?"_kw, true}}),
       {false, true, true, true, true, true},
       0,
       false},
      {"a loading flag",
       Value::map({{"can-control?"_kw, true}, {"prompt-scene-loading?"_kw, true}}),
       {true, true, true, true, true},
       1,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All the handlers are supplied in every row, so a disabled switch is the work of the flags
    // and not of a handler the test left out.
    Value props = row.props;
    for (const char* k :
         {"on-stream-friendly-changed", "on-prompt-mood-changed", "on-prompt-location-changed",
          "on-prompt-scene-changed", "on-guest-audio-changed", "on-show-transcript-analysis-details-changed"})
      props = std::move(props).assoc(Value::keyword(k), kNoop);
    show(session_management_section(props));
    std::vector<bool> enabled;
    // A disabled switch is recognised by its nil on-changed, which the section must withhold even
    // though it was given a handler.
    for (const RenderNode* n : h.find_all("switch"_kw)) enabled.push_back(!n->element().prop("on-changed"_kw).is_nil());
    EXPECT_EQ(enabled, row.enabled);
    EXPECT_EQ(h.find_all("circular-progress"_kw).size(), row.spinners);
    EXPECT_EQ(shows(kNoControlNotice), row.notice);
    if (row.notice) {
      EXPECT_EQ(words().back(), kNoControlNotice) << "the notice is the last line";
    }
    EXPECT_EQ(words().front(), "Mood change sensitivity");
    const std::vector<RenderNode*> sliders = h.find_all("slider"_kw);
    ASSERT_EQ(sliders.size(), 2u);
    // The two sensitivity sliders follow control alone. In the busy and the loading row they stay
    // enabled.
    EXPECT_EQ(sliders[0]->element().prop("on-changed"_kw).is_nil(), !props.get("can-control?"_kw).truthy());
  }
}

}  // namespace settings_speech_section_test
}  // namespace zorva::ui::features::settings
