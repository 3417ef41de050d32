// The analysis sentence: every status rule in order, the restriction sentence, deciders, the
// joins of one to three labels, the history labels' scores and the score format.
#include "ui/views/analysis_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/edn.h"
#include "support/value_printing.h"
#include "ui/views/transcript_lines.h"

namespace zorva::ui::views::session {
namespace analysis_labels_test {

Value v(const char* edn) { return edn::read(edn); }

// A change with a display status, a type and a proposed label.
std::string change(const char* status, const char* type, const char* label, const char* extra = "") {
  // Builds EDN source, not a value, so that several changes can be joined by +. Status and type
  // are given without their colon, the label without quotes, and extra is further key and value
  // pairs placed before the closing brace.
  return std::string("{:display-status :") + status + " :type :" + type + " :predicted {:label \"" + label + "\"} " +
         extra + "}";
}

// Unlike in change, the two statuses are passed as full EDN, with colon or as nil. The changes
// need no separator: pending + accepted is two maps side by side, which the surrounding brackets
// turn into a vector of two. The default restriction has both flags false, so it adds no sentence.
Value analysis(const std::string& status, const std::string& change_status, const std::string& changes,
               const char* restriction = "{:used? false :could-affect? false}") {
  return edn::read("{:status " + status + " :context-change-status " + change_status + " :changes [" + changes +
                   "] :scene-restriction " + restriction + "}");
}

TEST(AnalysisText, StatusRulesInOrder) {
  // These fragments cover the display statuses the sentence tells apart. Their labels differ so
  // that the expected text shows which changes were used and which were left out.
  const std::string pending = change("prompt-pending", "mood", "Tense");
  const std::string automatic = change("automatic-applied", "mood", "Calm");
  // This change names its decider by display name, the next one only by user id, so the expected
  // sentences begin with "Host" and "u-7".
  const std::string accepted = change("prompted-applied", "location", "Cave", ":resolved-by-display-name \"Host\"");
  const std::string rejected = change("prompted-rejected", "scene", "Duel", ":resolved-by-user-id \"u-7\"");
  const std::string prevented = change("scene-restricted-rejected", "location", "Sea");
  const std::string applied = change("applied", "mood", "Dark");
  const std::string unresolved = change("unresolved", "mood", "Odd");
  struct Case {
    const char* what;
    Value analysis;
    std::optional<std::string> text;
  };
  // Most rows mix kinds of change to show which one wins. Output order follows the kind, not the
  // input: pending + accepted still puts the accepted part first. A pending change hides a
  // prevented one, a prevented one hides automatic ones, and a rejection hides automatic ones too.
  // An unresolved change adds nothing to the text, but beside an automatic one it keeps that from
  // being announced.
  const Case cases[] = {
      {"failed wins over changes", analysis(":failed", ":applied", automatic),
       "Transcript analysis failed; no context changes were applied."},
      {"skipped wins over changes", analysis(":skipped", ":superseded", pending), "Transcript analysis skipped."},
      {"superseded whatever the status", analysis(":complete", ":superseded", automatic),
       "Covered by a newer analysis; no context changes were applied."},
      {"applied, details syncing", analysis(":complete", ":applied", ""),
       "Context changes applied; details are still syncing."},
      {"applied with one automatic change", analysis(":complete", ":applied", automatic), "Changed Mood to Calm"},
      {"accepted then suggested", analysis(":complete", ":applied", pending + accepted),
       "Host Accepted: Change Location to Cave; Suggested: Change Mood to Tense"},
      {"suggested hides prevented", analysis(":complete", "nil", prevented + pending),
       "Suggested: Change Mood to Tense"},
      {"prevented", analysis(":complete", "nil", prevented + automatic),
       "Current Scene Prevented: Change Location to Sea"},
      {"all automatic", analysis(":complete", "nil", automatic + change("automatic-applied", "scene", "Duel")),
       "Changed Mood to Calm and Scene to Duel"},
      {"all accepted", analysis(":complete", "nil", accepted), "Host Accepted: Change Location to Cave"},
      {"all rejected", analysis(":complete", "nil", rejected), "u-7 Rejected: Change Scene to Duel"},
      {"automatic and accepted", analysis(":complete", "nil", automatic + accepted),
       "Context changes applied: Mood to Calm and Location to Cave"},
      {"plain applied counts as applied", analysis(":complete", "nil", applied),
       "Context changes applied: Mood to Dark"},
      {"automatic and rejected: only the rejection", analysis(":complete", "nil", automatic + rejected),
       "u-7 Rejected: Change Scene to Duel"},
      {"accepted and rejected, each its own decider", analysis(":complete", "nil", accepted + unresolved + rejected),
       "Host Accepted: Change Location to Cave; u-7 Rejected: Change Scene to Duel"},
      {"automatic and unresolved: nothing", analysis(":complete", "nil", automatic + unresolved), std::nullopt},
      {"in progress", analysis(":in-progress", "nil", automatic + unresolved), "Analyzing transcript\u2026"},
      {"complete, nothing else", analysis(":complete", ":pending", ""), std::nullopt},
      {"restriction alone", analysis(":complete", ":pending", "", "{:used? true :could-affect? true}"),
       "Scene restriction may have changed this analysis."},
      {"restriction needs both flags", analysis(":complete", ":pending", "", "{:used? true :could-affect? \"yes\"}"),
       std::nullopt},
      {"status then restriction", analysis(":skipped", "nil", "", "{:used? true :could-affect? true}"),
       "Transcript analysis skipped.; Scene restriction may have changed this analysis."},
  };
  // The comparison is on the optional itself, so a row expecting nullopt would fail on an empty
  // string.
  for (const Case& c : cases) EXPECT_EQ(history_analysis_change_text(c.analysis), c.text) << c.what;
  EXPECT_EQ(history_analysis_change_text(Value()), std::nullopt);
}

TEST(AnalysisText, HistoryLabelsCarryScoresForMoodAndLocationOnly) {
  struct Case {
    const char* change;
    const char* label;
  };
  // Scores are shown for mood and location as soon as one of the two is present, with a dash for
  // the other. With neither there are no brackets, and a scene shows none even when both are
  // given. The name falls back from label to id to "an unknown value", and :TIME-of-day shows that
  // only the first letter of the type is upper case.
  const Case cases[] = {
      {"{:type :mood :predicted {:label \"Calm\"} :guess-confidence 0.82 :change-threshold 0.7}",
       "Mood to Calm (Zorva Guess Confidence: 0.82, Mood Change Threshold: 0.70)"},
      {"{:type :mood :predicted {:label \"Calm\"} :guess-confidence 0.9}",
       "Mood to Calm (Zorva Guess Confidence: 0.90, Mood Change Threshold: \u2014)"},
      {"{:type :location :predicted {:id \"loc-1\"}}", "Location to loc-1"},
      {"{:type :location :predicted {:label \"Cave\"} :change-threshold 1}",
       "Location to Cave (Zorva Guess Confidence: \u2014, Location Change Threshold: 1.00)"},
      {"{:type :scene :predicted {:label \"Duel\"} :guess-confidence 0.5 :change-threshold 0.5}", "Scene to Duel"},
      {"{:type :weather :predicted {}}", "Weather to an unknown value"},
      {"{:type :TIME-of-day}", "Time-of-day to an unknown value"},
  };
  for (const Case& c : cases) EXPECT_EQ(history_analysis_change_label(v(c.change)), c.label) << c.change;
}

// Rounding works on the stored binary value, not on the decimal digits typed here. 0.125 is stored
// exactly, a true tie, and goes to 0.13, and its negative to -0.13. 1.005 is stored slightly below
// the tie and goes down to 1.00.
TEST(AnalysisText, ScoresRoundTheExactValueHalfAwayFromZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    const char* text;
  };
  // Whole numbers still get two decimals. Nil, NaN, infinity and a number held as a string all
  // become the dash, so text is not parsed as a score.
  const Case cases[] = {
      {Value(0.7), "0.70"},     {Value(0.756), "0.76"}, {Value(0.125), "0.13"}, {Value(1), "1.00"},
      {Value(-0.125), "-0.13"}, {Value(0.115), "0.12"}, {Value(1.005), "1.00"},  // the double just below 1.005
      {Value(), "\u2014"},      {Value(nan), "\u2014"}, {Value(inf), "\u2014"}, {Value("0.5"), "\u2014"}};
  for (const Case& c : cases) EXPECT_EQ(format_score(c.value), c.text) << edn::print(c.value);
}

TEST(AnalysisText, JoinsAndDeciders) {
  // Only this change carries a score. That makes the difference between the two joins visible: the
  // plain one leaves the score out, the history one prints it.
  const Value a = v("{:type :mood :predicted {:label \"A\"} :guess-confidence 0.5}");
  const Value b = v("{:type :scene :predicted {:label \"B\"}}");
  const Value c = v("{:type :location :predicted {:label \"C\"}}");
  // No labels give an empty string, not an absent value; the callers' sentences decide whether
  // there is anything to say.
  EXPECT_EQ(join_analysis_change_labels(Value::vector()), "");
  EXPECT_EQ(join_analysis_change_labels(Value::vector({a})), "Mood to A");
  EXPECT_EQ(join_analysis_change_labels(Value::vector({a, b})), "Mood to A and Scene to B");
  // Three labels take commas with one before the "and", while two are joined by "and" alone.
  EXPECT_EQ(join_analysis_change_labels(Value::vector({a, b, c})), "Mood to A, Scene to B, and Location to C");
  EXPECT_EQ(join_history_analysis_change_labels(Value::vector({a, b})),
            "Mood to A (Zorva Guess Confidence: 0.50, Mood Change Threshold: \u2014) and Scene to B");

  // A display name anywhere in the list beats a user id, even one that comes earlier, and the
  // first name beats later ones: u1 is passed over for Bo, and Al is not used.
  EXPECT_EQ(change_actor_label(v("[{:resolved-by-user-id \"u1\"} {:resolved-by-display-name \"Bo\"} "
                                 "{:resolved-by-display-name \"Al\"}]")),
            "Bo");
  // With no names at all the first user id is taken, and the entry without any decider is skipped.
  EXPECT_EQ(change_actor_label(v("[{} {:resolved-by-user-id \"u2\"} {:resolved-by-user-id \"u3\"}]")), "u2");
  // A name that is present but nil counts as missing, which leaves the general word.
  EXPECT_EQ(change_actor_label(v("[{:resolved-by-display-name nil}]")), "User");
}

TEST(AnalysisText, LiveAnnotationUsesPlainLabelsAndABullet) {
  // The change carries both scores, yet the live text must not show them; the history labels
  // would.
  const Value a = analysis(":complete", "nil",
                           change("automatic-applied", "mood", "Calm", ":guess-confidence 0.9 :change-threshold 0.5"),
                           "{:used? true :could-affect? true}");
  EXPECT_EQ(analysis_annotation_text(a),
            " \u2022 Changed Mood to Calm; Scene restriction may have changed this analysis.");
  // With nothing to say the result is absent, so a caller does not end up with a lone bullet.
  EXPECT_EQ(analysis_annotation_text(analysis(":complete", "nil", "")), std::nullopt);
  EXPECT_EQ(analysis_annotation_text(Value()), std::nullopt);
}

}  // namespace analysis_labels_test
}  // namespace zorva::ui::views::session
