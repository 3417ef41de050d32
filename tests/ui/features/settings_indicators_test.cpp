// The selection indicator's rule in its order, the microphone's transition pending key and the
// output's latest-selection test.
#include "ui/features/settings_indicators.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace zorva::ui::features::settings::testing {
namespace settings_indicators_test {

using audio::AudioBindingStatus;
using audio::AudioRole;
using audio::AudioVerification;
using audio::ListeningReadiness;
using zorva::testing::endpoint_target;

// The defaults describe a verified input called "Desk Mic". The label matters only to the fallback
// rows, where the indicator shows it as :resolved-label.
audio::AudioBindingRef binding(const std::string& key, AudioBindingStatus status,
                               AudioVerification verification = AudioVerification::verified,
                               std::string label = "Desk Mic") {
  return audio::AudioBinding::forTarget(1, "input-1", status, endpoint_target(AudioRole::input, key, std::move(label)),
                                        verification);
}

// The key names the device that failed, while the binding is the one the rule compares with the
// snapshot's. The two may name different devices, as in failure("input:f", k).
Value failure(const std::string& key, const audio::AudioBindingRef& b) {
  return Value::map({{"key"_kw, key}, {"reason"_kw, "busy"}, {"binding"_kw, binding_value(b)}});
}

// Returns an optional so that a row can also hold std::nullopt for no snapshot. The binding may be
// null, which stands for a runtime with nothing bound.
std::optional<audio::InputRuntimeSnapshot> snapshot(ListeningReadiness r, audio::AudioBindingRef b) {
  audio::InputRuntimeSnapshot s;
  s.readiness = r;
  s.binding = std::move(b);
  return s;
}

Value facts(const Value& pending, const Value& fail, const Value& stored) {
  return Value::map({{"pending-key"_kw, pending}, {"failure"_kw, fail}, {"stored-key"_kw, stored}});
}

using IndicatorTest = SettingsTest;

// The order is a pending key, then a failure that no newer binding has replaced, then the
// snapshot's binding, then the stored key, and nil when none applies. Readiness decides whether
// the binding counts: resolvingRoute makes it pending, active and recovering show its own status,
// and stopping passes over it to the stored key.
TEST_F(IndicatorTest, TheMicrophoneRuleInItsOrder) {
  // The same binding goes into the snapshot and into some failures. With failure("input:f", k) the
  // snapshot has not moved on and the failure shows; with a failure bound to "input:f" the
  // snapshot's k is newer and shows as verified.
  const auto k = binding("input:k", AudioBindingStatus::active);
  const auto fallback = binding("input:k", AudioBindingStatus::fallback, AudioVerification::accepted, "USB Mic");
  // An empty label must come out as nil in :resolved-label, not as an empty string.
  const auto unlabelled = binding("input:k", AudioBindingStatus::fallback, AudioVerification::accepted, "");
  struct Row {
    const char* name;
    std::optional<audio::InputRuntimeSnapshot> snap;
    Value facts;
    Value expected;
  };
  const std::vector<Row> rows = {
      {"off with a stored id", snapshot(ListeningReadiness::off, nullptr), facts(Value(), Value(), "input:s"),
       edn(R"({:key "input:s" :state :stored})")},
      {"starting with a binding", snapshot(ListeningReadiness::resolvingRoute, k), facts(Value(), Value(), "input:s"),
       edn(R"({:key "input:k" :state :pending})")},
      {"stopping is neither", snapshot(ListeningReadiness::stopping, k), facts(Value(), Value(), "input:s"),
       edn(R"({:key "input:s" :state :stored})")},
      {"stopping with the failure's binding", snapshot(ListeningReadiness::stopping, k),
       facts(Value(), failure("input:f", k), "input:s"), edn(R"({:key "input:f" :state :failed :reason "busy"})")},
      {"active and verified beats the stored id", snapshot(ListeningReadiness::active, k),
       facts(Value(), Value(), "input:s"), edn(R"({:key "input:k" :state :verified})")},
      {"recovering on a fallback", snapshot(ListeningReadiness::recovering, fallback), facts(Value(), Value(), Value()),
       edn(R"({:key "input:k" :state :fallback :resolved-label "USB Mic"})")},
      {"a fallback endpoint without a label", snapshot(ListeningReadiness::active, unlabelled),
       facts(Value(), Value(), Value()), edn(R"({:key "input:k" :state :fallback :resolved-label nil})")},
      {"unverified",
       snapshot(ListeningReadiness::active,
                binding("input:k", AudioBindingStatus::active, AudioVerification::unverified)),
       facts(Value(), Value(), Value()), edn(R"({:key "input:k" :state :unverified})")},
      {"accepted",
       snapshot(ListeningReadiness::active,
                binding("input:k", AudioBindingStatus::active, AudioVerification::accepted)),
       facts(Value(), Value(), Value()), edn(R"({:key "input:k" :state :accepted})")},
      {"a newer binding hides the failure", snapshot(ListeningReadiness::active, k),
       facts(Value(), failure("input:f", binding("input:f", AudioBindingStatus::failed)), Value()),
       edn(R"({:key "input:k" :state :verified})")},
      {"no snapshot and a failure without a binding", std::nullopt,
       facts(Value(), failure("input:f", nullptr), Value()), edn(R"({:key "input:f" :state :failed :reason "busy"})")},
      {"a pending key wins over everything", snapshot(ListeningReadiness::active, k),
       facts("input:p", failure("input:f", k), "input:s"), edn(R"({:key "input:p" :state :pending})")},
      {"nothing known", snapshot(ListeningReadiness::off, nullptr), facts(Value(), Value(), Value()), Value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(input_selection_indicator(row.snap, row.facts), row.expected);
  }
}

TEST_F(IndicatorTest, TheViewStateFeedsBothIndicatorsAndOnlyTheLatestOutputBindingIsInForce) {
  const auto out = audio::AudioBinding::forTarget(2, "output-2", AudioBindingStatus::active,
                                                  endpoint_target(AudioRole::output, "output:s", "Speakers"),
                                                  AudioVerification::verified);
  OutputSnapshot snap;
  snap.binding = out;
  // The selected id differs from the binding's key, so the result tells which source was used:
  // "output:s" comes from the binding and "output:x" from the selection.
  Value vs = Value::map(
      {{"output-pending-key"_kw, Value()}, {"output-failure"_kw, Value()}, {"selected-output-id"_kw, "output:x"}});
  audio_->latest_output_binding = out;
  EXPECT_EQ(output_indicator(vs, snap), edn(R"({:key "output:s" :state :verified})"));
  // The snapshot still carries its binding. Only the latest binding has changed, so the indicator
  // drops to the stored selection.
  audio_->latest_output_binding = nullptr;
  EXPECT_EQ(output_indicator(vs, snap), edn(R"({:key "output:x" :state :stored})"))
      << "a superseded binding is not in force";
  // The values build up from here: the failure comes before the stored id, and the pending key
  // added next comes before the failure that is still in the map.
  vs = std::move(vs).assoc("output-failure"_kw, failure("output:f", out));
  EXPECT_EQ(output_indicator(vs, snap).get("state"_kw), "failed"_kw);
  vs = std::move(vs).assoc("output-pending-key"_kw, "output:p");
  EXPECT_EQ(output_indicator(vs, snap).get("state"_kw), "pending"_kw);

  // The microphone has no pending key of its own to set. It is derived from the selected cell
  // while the selecting flag is on, so "input:s" is pending even though "input:k" is active and
  // verified.
  cells().speech_selected_microphone = "input:s";
  cells().speech_microphone_selecting = true;
  EXPECT_EQ(microphone_indicator(view_state(),
                                 snapshot(ListeningReadiness::active, binding("input:k", AudioBindingStatus::active))),
            edn(R"({:key "input:s" :state :pending})"));
}

}  // namespace settings_indicators_test
}  // namespace zorva::ui::features::settings::testing
