// The settings kept in the key–value preferences: reads and writes of the store and nothing
// else. The device speech settings, the recognition provider choice and each account's
// preferred devices are here; volumes, appearance and the older device forms have headers of
// their own in this namespace. Loop thread only.
//
// Key scheme: every key begins with "zorva."; device-wide keys with "zorva.device.", an
// account's keys with "zorva.account.<user id>." and "zorva.volume.<user id>.".
//
// (1) Each operation obtains the store first (asynchronously) and then awaits its writes one
//     after another; two operations may interleave at those awaits, the last write of a key
//     winning.
// (2) An operation on an account's keys with an empty user id (nil or "") touches nothing.
// (3) A value stored under another type than the one a key is read with reads as missing.
// (4) Failures of the store fail the operation's future; nothing here catches them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"
#include "platform/preferences.h"

namespace zorva::app::state::preferences {

// The store the operations use. Default: none, and the operations then fail with "The
// preferences store is not available.".
Slot<std::shared_ptr<platform::Preferences>>& store_slot();
async::Task<std::shared_ptr<platform::Preferences>> instance();

// The text form of a user id (nil gives ""), the account part of a key.
std::string user_id_text(const Value& user_id);

// --- device speech settings -------------------------------------------------------------

inline constexpr std::string_view kSpeechLanguageKey = "zorva.device.speech.language";
inline constexpr std::string_view kSensitivityKey = "zorva.device.speech.sensitivity-db";
inline constexpr std::string_view kAsrProviderKey = "zorva.device.asr.provider";

// {:speech-language "en" :microphone-sensitivity-db -5.0}
const Value& speech_device_defaults();

// {:speech-language <stored text, "en" when missing> :microphone-sensitivity-db <stored double,
// -5.0 when missing>}; a stored empty language stays empty.
async::Task<Value> load_device_speech_settings();
// Stores the text form of the language.
async::Task<void> save_speech_language(Value language);
// REQUIRES: decibels is a number (TypeError otherwise). Stored as a double.
async::Task<void> save_microphone_sensitivity(Value decibels);
// "backend" for :backend, "auto" for anything else.
async::Task<void> save_asr_provider(Value provider);
// The device choice; while it is missing, the older per-user key "zorva.asr.<user id>.provider"
// is read and, when present, copied unchanged to the device key (the older key stays). :backend
// exactly when the effective text is "backend", else :auto.
async::Task<Value> load_asr_provider(Value user_id);
std::string legacy_asr_provider_key(const Value& user_id);

// --- an account's speech devices ----------------------------------------------------------

// "zorva.account.<user id>.device.speech.<name of the keyword>" (its namespace unused).
std::string account_speech_device_key(const Value& user_id, const Value& name);

// {:output-target-key :microphone-target-key :microphone-target-label (texts or nil)
//  :show-all-microphone-devices? :show-all-output-devices? (booleans)}; all nil and false for an
// empty user id, without touching the store.
async::Task<Value> load_account_speech_device_settings(Value user_id);
// Stores show-all? (true exactly when it is true) under the microphone flag when microphone? is
// exactly true, else under the output flag.
async::Task<void> save_show_all_audio_devices(Value user_id, Value microphone, Value show_all);
// The microphone key := the text form of target_key, removed when that is empty; the label key
// := the label's text form when both it and the target key are non-empty, else removed.
async::Task<void> save_microphone_device(Value user_id, Value target_key, Value label = Value());
// Stores the label only when user id, key and label are non-empty and the stored microphone key
// is exactly `key`.
async::Task<void> save_microphone_label(Value user_id, Value key, Value label);
// The output key := the text form of target_key, removed when that is empty.
async::Task<void> save_output_device(Value user_id, Value target_key);

}  // namespace zorva::app::state::preferences
