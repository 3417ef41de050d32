/*
 * Boils the state of a device choice down to one value per line, so the views need not know about
 * bindings or readiness. The microphone path works out from the snapshot's readiness whether its
 * binding is current or still in transition; the output path asks the audio runtime instead. Both
 * then hand the same five facts to selection_indicator, whose order of tests is the precedence
 * between states.
 */
#include "ui/features/settings_indicators.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
using audio::ListeningReadiness;

// Anything but off, endpointLost and failed counts as listening.
bool is_listening(ListeningReadiness r) {
  return r != ListeningReadiness::off && r != ListeningReadiness::endpointLost && r != ListeningReadiness::failed;
}

}  // namespace

// In these two states the binding's own status may be shown. In others the microphone line shows a
// pending key, a failure, the stored key or nothing.
bool is_input_bound_readiness(ListeningReadiness readiness) {
  return readiness == ListeningReadiness::recovering || readiness == ListeningReadiness::active;
}

// The first match wins: pending, failed, current binding, stored key, nil. A new choice therefore
// hides an older failure, and a binding that is not current falls through to the stored key.
Value selection_indicator(const SelectionFacts& facts) {
  if (!facts.pending_key.is_nil()) return Value::map({{"key"_kw, facts.pending_key}, {"state"_kw, "pending"_kw}});
  // A failure recorded against another binding is passed over without being cleared, and the tests
  // below go on to describe the present one.
  if (!facts.failure.is_nil() && value_binding(facts.failure.get("binding"_kw)) == facts.binding) {
    return Value::map({{"key"_kw, facts.failure.get("key"_kw)},
                       {"state"_kw, "failed"_kw},
                       {"reason"_kw, facts.failure.get("reason"_kw)}});
  }
  if (facts.binding && facts.current) {
    const audio::AudioBinding& b = *facts.binding;
    const Value key(b.selection().targetKey);
    if (b.status() == audio::AudioBindingStatus::fallback) {
      // Stays nil without an endpoint or with an empty label; the map then still carries
      // :resolved-label, as nil.
      Value label;
      if (b.endpoint() && !b.endpoint()->label().empty()) label = Value(b.endpoint()->label());
      return Value::map({{"key"_kw, key}, {"state"_kw, "fallback"_kw}, {"resolved-label"_kw, label}});
    }
    // Remains :accepted for a verification that is neither verified nor unverified.
    Value state = "accepted"_kw;
    if (b.verification() == audio::AudioVerification::verified) state = "verified"_kw;
    if (b.verification() == audio::AudioVerification::unverified) state = "unverified"_kw;
    return Value::map({{"key"_kw, key}, {"state"_kw, state}});
  }
  if (!facts.stored_key.is_nil()) return Value::map({{"key"_kw, facts.stored_key}, {"state"_kw, "stored"_kw}});
  return Value();
}

Value input_selection_indicator(const std::optional<audio::InputRuntimeSnapshot>& snapshot, const Value& facts) {
  audio::AudioBindingRef binding = snapshot ? snapshot->binding : nullptr;
  const bool bound = snapshot && is_input_bound_readiness(snapshot->readiness);
  // Without a snapshot the readiness is none, which counts as listening.
  const bool listening = !snapshot || is_listening(snapshot->readiness);
  // With readiness off or stopping this is false, so the stored key can show. Without a snapshot
  // it is true, but the binding is then null and no pending key is made up below.
  const bool in_transition = listening && !bound && !(snapshot && snapshot->readiness == ListeningReadiness::stopping);
  Value pending = facts.get("pending-key"_kw);
  // A pending key from the view state goes first; otherwise the target the runtime is still moving
  // to counts as pending.
  if (pending.is_nil() && in_transition && binding) pending = Value(binding->selection().targetKey);
  return selection_indicator({binding, bound, pending, facts.get("failure"_kw), facts.get("stored-key"_kw)});
}

Value microphone_indicator(const Value& view_state, const std::optional<audio::InputRuntimeSnapshot>& snapshot) {
  return input_selection_indicator(snapshot,
                                   Value::map({{"pending-key"_kw, view_state.get("microphone-pending-key"_kw)},
                                               {"failure"_kw, view_state.get("microphone-failure"_kw)},
                                               {"stored-key"_kw, view_state.get("selected-microphone-id"_kw)}}));
}

Value output_selection_indicator(const OutputSnapshot& snapshot, const Value& facts) {
  // A binding that is no longer the latest selection is not current, so its status is not shown.
  const bool current = snapshot.binding && facts.get("latest?"_kw).truthy();
  return selection_indicator(
      {snapshot.binding, current, facts.get("pending-key"_kw), facts.get("failure"_kw), facts.get("stored-key"_kw)});
}

Value output_indicator(const Value& view_state, const OutputSnapshot& snapshot) {
  // The null test comes first, so the runtime is not asked about an absent binding.
  const bool latest = snapshot.binding && audio().is_latest_output_selection(snapshot.binding);
  return output_selection_indicator(snapshot, Value::map({{"latest?"_kw, latest},
                                                          {"pending-key"_kw, view_state.get("output-pending-key"_kw)},
                                                          {"failure"_kw, view_state.get("output-failure"_kw)},
                                                          {"stored-key"_kw, view_state.get("selected-output-id"_kw)}}));
}

}  // namespace zorva::ui::features::settings
