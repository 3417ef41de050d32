/*
 * Carries speech and audio-device choices between the stored preferences, the UI values and the
 * microphone and output bindings. Language, sensitivity and provider pass through their
 * synchronous setter first and are saved afterwards, so the UI already shows a value whose save
 * may still fail. An output choice goes the other way round: the binding has to accept the target
 * before its key is stored. Restoring an account can lead into the output migration, which then
 * takes over applying the output.
 */
#include "app/action/transactions_devices.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_settings_internal.h"
#include "app/action/transactions_ui.h"
#include "app/api/audio/microphone.h"
#include "app/api/audio/output_device.h"
#include "app/data/util/text_forms.h"
#include "app/state/preferences.h"
#include "app/state/preferences_legacy_devices.h"
#include "app/state/queries_session.h"
#include "core/best_effort.h"
#include "core/error.h"

namespace zorva::app::state::transactions {

namespace {

namespace microphone = api::audio::microphone;
namespace output_device = api::audio::output_device;

using internal::kw;

// The output binding takes an optional text where the microphone takes a Value. A key that is no
// text, nil included, becomes "no preferred output"; an empty text is still passed on as a key.
std::optional<std::string> key_or_none(const Value& key) {
  if (!key.is_string()) return std::nullopt;
  return std::string(key.as_string());
}

}  // namespace

async::Task<Value> restore_device_speech_settings() {
  async::Task<Value> load = preferences::load_device_speech_settings();
  Value settings = co_await load;
  const Value language = settings.get(kw("speech-language"));
  const Value sensitivity = settings.get(kw("microphone-sensitivity-db"));
  // Until sign-in restores the account's devices, no preferred microphone or output is set.
  microphone::set_preferred_target_key(Value());
  output_device::binding().setPreferredOutputTargetKey(std::nullopt);
  // The microphone and the UI both get the number as loaded. A loaded -60 would show as -60 here,
  // whereas set_microphone_sensitivity would write -50.
  microphone::set_input_gain_db(sensitivity);
  set_ui_many(Value::map({{kw("ui/speech-language"), language}, {kw("ui/microphone-sensitivity-db"), sensitivity}}));
  co_return Value::map({{kw("output-target-key"), Value()},
                        {kw("microphone-target-key"), Value()},
                        {kw("speech-language"), language},
                        {kw("microphone-sensitivity-db"), sensitivity}});
}

async::Task<Value> restore_account_speech_device_settings(Value user_id) {
  async::Task<Value> load = preferences::load_account_speech_device_settings(user_id);
  Value settings = co_await load;
  const Value stored_output = settings.get(kw("output-target-key"));
  const Value stored_microphone = settings.get(kw("microphone-target-key"));
  // Both preferred keys are set before the first wait on the output device, so they stand even if
  // listing, migrating or applying fails below.
  microphone::set_preferred_target_key(stored_microphone, settings.get(kw("microphone-target-label")));
  output_device::binding().setPreferredOutputTargetKey(key_or_none(stored_output));

  Value reported = stored_output;
  try {
    // With a result, migrate_output_device has already applied the output itself, so the plain
    // apply below must be skipped. A nil result leaves the stored key in force and falls through
    // to that apply.
    bool migrated = false;
    if (preferences::is_legacy_output_value(stored_output)) {
      async::Future<std::vector<api::audio::AudioTargetRef>> listing = output_device::binding().listOutputTargets(true);
      std::vector<api::audio::AudioTargetRef> targets = co_await listing;
      async::Task<Value> migration = migrate_output_device(user_id, std::move(targets));
      Value result = co_await migration;
      if (!result.is_nil()) {
        migrated = true;
        reported = result.get(kw("target-key"));
      }
    }
    if (!migrated) {
      async::Future<bool> applied = output_device::binding().applyPreferredOutputTarget();
      co_await applied;
    }
  } catch (...) {
    best_effort::gave_up("applying the preferred output",
                         "the output stays as the platform left it; the preferred keys still stand",
                         std::current_exception());
    // A migration can fail after it has made its new key the preferred one; the result names the
    // stored key in that case too.
    reported = stored_output;
  }
  co_return Value::map({{kw("output-target-key"), reported}, {kw("microphone-target-key"), stored_microphone}});
}

Value normalize_asr_provider(const Value& provider) { return provider == kw("backend") ? kw("backend") : kw("auto"); }

async::Task<Value> restore_asr_provider(Value user_id) {
  async::Task<Value> load = preferences::load_asr_provider(std::move(user_id));
  Value provider = co_await load;
  // Only the UI value is normalized here; the task completes with the provider exactly as it was
  // loaded.
  set_asr_provider(provider);
  co_return provider;
}

Value set_speech_language(const Value& language) {
  return set_ui_value(kw("ui/speech-language"), Value(util::str(language)));
}

async::Task<Value> persist_speech_language(Value language) {
  // Converted once, so that the UI, the store and the result all carry the same text.
  const Value text(util::str(language));
  set_speech_language(text);
  async::Task<void> save = preferences::save_speech_language(text);
  co_await save;
  co_return text;
}

double set_microphone_sensitivity(const Value& decibels) {
  double v = microphone::kDefaultInputGainDb;
  if (decibels.truthy()) {
    // Raised before anything is written, so a wrong type leaves both the UI value and the gain as
    // they were. The value true ends here as well: it passes the check above but is no number.
    if (!decibels.is_number()) throw_type_error("number", decibels);
    v = decibels.as_number();
  }
  // Has to come before the clamp: every ordered comparison with NaN is false, so clamping cannot
  // bring it into range.
  if (v != v) v = microphone::kDefaultInputGainDb;  // NaN is no setting at all
  v = std::clamp(v, microphone::kMinInputGainDb, microphone::kMaxInputGainDb);
  set_ui_value(kw("ui/microphone-sensitivity-db"), v);
  microphone::set_input_gain_db(v);
  return v;
}

async::Task<double> persist_microphone_sensitivity(Value decibels) {
  // The setter's result is what gets saved, so 12 is stored as 0.0. A TypeError from the setter
  // ends the task before the save.
  const double v = set_microphone_sensitivity(decibels);
  async::Task<void> save = preferences::save_microphone_sensitivity(v);
  co_await save;
  co_return v;
}

Value set_asr_provider(const Value& provider) {
  return set_ui_value(kw("ui/asr-provider"), normalize_asr_provider(provider));
}

async::Task<Value> persist_asr_provider(Value provider) {
  const Value normalized = normalize_asr_provider(provider);
  set_asr_provider(normalized);
  async::Task<void> save = preferences::save_asr_provider(normalized);
  co_await save;
  co_return normalized;
}

async::Task<Value> persist_microphone_device(Value target_key, Value label, bool persist) {
  microphone::set_preferred_target_key(target_key, label);
  const Value user_id = queries::current_user_id();
  // With `persist` false the microphone still prefers the key from now on; the nil reaches only
  // the store.
  const Value stored_key = persist ? target_key : Value();
  async::Task<void> save = preferences::save_microphone_device(user_id, stored_key, label);
  co_await save;
  co_return target_key;
}

async::Task<void> remember_microphone_label(api::audio::AudioTargetRef target) {
  std::optional<std::string> key = api::audio::targets::target_key(target);
  std::optional<std::string> label = api::audio::targets::target_label(target);
  if (!key || !label) co_return;
  // A label that arrives for a microphone no longer preferred is dropped, and the next check
  // spares a write when the label is already known.
  if (microphone::preferred_target_key() != Value(*key)) co_return;
  if (microphone::preferred_target_label() == Value(*label)) co_return;
  microphone::set_preferred_target_key(*key, *label);
  const Value user_id = queries::current_user_id();
  async::Task<void> save = preferences::save_microphone_label(user_id, *key, *label);
  co_await save;
}

async::Task<Value> persist_output_device(Value target_key, bool persist) {
  // The binding answers with the key it selected, and that key, not the one asked for, is stored
  // and returned.
  async::Future<std::optional<std::string>> selection =
      output_device::binding().selectOutputTarget(util::str(target_key));
  std::optional<std::string> selected = co_await selection;
  if (!selected) throw Error("Output device could not be changed.", Value::map({{kw("target-key"), target_key}}));
  const Value selected_key(*selected);
  const Value user_id = queries::current_user_id();
  const Value stored_key = persist ? selected_key : Value();
  async::Task<void> save = preferences::save_output_device(user_id, stored_key);
  co_await save;
  co_return selected_key;
}

Value set_audio_ready(const Value& ready) { return set_ui_value(kw("ui/audio-ready?"), ready); }

async::Task<Value> migrate_microphone_device(std::vector<api::audio::AudioTargetRef> targets) {
  const Value user_id = queries::current_user_id();
  async::Task<Value> migration = preferences::migrate_microphone_device_preference(user_id, std::move(targets));
  Value result = co_await migration;
  // Without a result the preferred microphone stays untouched. A result that holds a nil key is
  // different: it clears the preference.
  if (!result.is_nil()) microphone::set_preferred_target_key(result.get(kw("target-key")));
  co_return result;
}

async::Task<Value> migrate_output_device(Value user_id, std::vector<api::audio::AudioTargetRef> targets) {
  async::Task<Value> migration = preferences::migrate_output_device_preference(std::move(user_id), std::move(targets));
  Value result = co_await migration;
  if (result.is_nil()) co_return result;
  // applyPreferredOutputTarget takes no key, so the preferred one has to be set before the call.
  // An error from applying goes to the caller; restore_account_speech_device_settings swallows it.
  output_device::binding().setPreferredOutputTargetKey(key_or_none(result.get(kw("target-key"))));
  async::Future<bool> applied = output_device::binding().applyPreferredOutputTarget();
  co_await applied;
  co_return result;
}

}  // namespace zorva::app::state::transactions
