// The speech and audio-device settings put into effect: each operation combines a preference
// write (preferences.h) with its in-memory effect — UI values, the microphone's preferred target
// and gain, the output device — and the migration of devices stored in older forms. Loop thread
// only.
//
// Start-up restores the device-wide values and clears the preferred microphone and output; the
// account's devices and provider are restored after sign-in (restore_account_…, then the volumes,
// then restore_asr_provider). Sign-out leaves the stored values alone.
#pragma once

#include <vector>

#include "app/state/audio_targets.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// Loads the device speech settings, clears the preferred microphone and output, hands the
// sensitivity to the microphone (which clamps it), writes :ui/speech-language and
// :ui/microphone-sensitivity-db (as loaded) in one transaction. Completes with
// {:output-target-key nil :microphone-target-key nil :speech-language … :microphone-sensitivity-db …}.
async::Task<Value> restore_device_speech_settings();

// Sets the preferred microphone (key and label) and output from the account's stored values;
// then migrates an output stored in the older form (listing every output target), or applies
// the preferred output. Errors of that last step are swallowed and the stored output key is
// reported. Completes with {:output-target-key … :microphone-target-key …}.
async::Task<Value> restore_account_speech_device_settings(Value user_id);

// load_asr_provider, then set_asr_provider with the result; completes with the provider.
async::Task<Value> restore_asr_provider(Value user_id);

// :backend stays :backend; every other value is :auto.
Value normalize_asr_provider(const Value& provider);

// :ui/speech-language := the text form of the language; returns the report.
Value set_speech_language(const Value& language);
// Completes with the language's text form once it is stored.
async::Task<Value> persist_speech_language(Value language);

// Nil (or false) means -5.0; a number is clamped to -50.0 … 0.0; anything else is a TypeError.
// Writes :ui/microphone-sensitivity-db, hands the gain to the microphone, returns the value.
double set_microphone_sensitivity(const Value& decibels);
async::Task<double> persist_microphone_sensitivity(Value decibels);

// :ui/asr-provider := the normalized provider; returns the report.
Value set_asr_provider(const Value& provider);
// Completes with the normalized provider once it is stored.
async::Task<Value> persist_asr_provider(Value provider);

// Makes (key, label) the microphone's preferred target, then stores the key (nothing when
// `persist` is false, which forgets the account's microphone and label) for the current user.
// Completes with the key passed in.
async::Task<Value> persist_microphone_device(Value target_key, Value label, bool persist);

// When the target's label is non-empty and differs from the preferred one while its key is the
// preferred key: makes (key, label) the preferred target and stores the label for the current
// user. Otherwise nothing.
async::Task<void> remember_microphone_label(api::audio::AudioTargetRef target);

// Selects the output target; fails with "Output device could not be changed." and
// {:target-key <key>} when nothing was selected (nothing is stored then). Otherwise stores the
// selected key for the current user (nothing when `persist` is false) and completes with it.
async::Task<Value> persist_output_device(Value target_key, bool persist);

// :ui/audio-ready? := ready; returns the report.
Value set_audio_ready(const Value& ready);

// The current user's stored microphone migrated against the input targets; on a result the
// preferred microphone becomes its key without a label (nil clears it). Completes with the
// result, or nil.
async::Task<Value> migrate_microphone_device(std::vector<api::audio::AudioTargetRef> targets);
// The user's stored output migrated against the output targets; on a result the preferred
// output becomes its key (none for nil) and is applied. Completes with the result, or nil.
async::Task<Value> migrate_output_device(Value user_id, std::vector<api::audio::AudioTargetRef> targets);

}  // namespace zorva::app::state::transactions
