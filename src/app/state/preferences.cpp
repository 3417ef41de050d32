/*
 * Loads and saves speech, microphone, output and ASR settings in the installed preferences store.
 * Each load or save that touches the store first awaits instance(), which takes the store from the
 * slot, so install() has to run before them. Speech language, sensitivity and ASR provider are
 * kept once per device, while audio device choices are kept per account under keys that contain
 * the user id. An empty user id text means no account: account loads then give defaults and
 * account saves do nothing.
 */
#include "app/state/preferences.h"

#include <optional>
#include <utility>

#include "app/data/util/text_forms.h"
#include "app/state/preferences_internal.h"
#include "core/error.h"

namespace zorva::app::state::preferences {

// Starts empty; until a store is installed, instance() fails.
Slot<std::shared_ptr<platform::Preferences>>& store_slot() {
  static Slot<std::shared_ptr<platform::Preferences>> slot;
  return slot;
}

// The returned shared pointer keeps the store alive for the caller even if the slot is given
// another one meanwhile.
async::Task<std::shared_ptr<platform::Preferences>> instance() {
  std::shared_ptr<platform::Preferences> store = store_slot().get();
  if (!store) throw Error("The preferences store is not available.");
  co_return store;
}

std::string user_id_text(const Value& user_id) { return util::str(user_id); }

Value text_or_nil(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

const Value& speech_device_defaults() {
  static const Value v =
      Value::map({{kw("speech-language"), "en"}, {kw("microphone-sensitivity-db"), -5.0}}).make_immortal();
  return v;
}

// Each setting falls back on its own: a saved language "de" with no saved sensitivity gives "de"
// and -5.0.
async::Task<Value> load_device_speech_settings() {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  std::optional<std::string> language = store->get_string(kSpeechLanguageKey);
  std::optional<double> sensitivity = store->get_double(kSensitivityKey);
  const Value& d = speech_device_defaults();
  co_return Value::map({
      {kw("speech-language"), language ? Value(*language) : d.get(kw("speech-language"))},
      {kw("microphone-sensitivity-db"), sensitivity ? Value(*sensitivity) : d.get(kw("microphone-sensitivity-db"))},
  });
}

async::Task<void> save_speech_language(Value language) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_string(kSpeechLanguageKey, util::str(language));
}

async::Task<void> save_microphone_sensitivity(Value decibels) {
  // Checked before the store is asked for, so a value that is not a number raises the type error
  // even when no store is installed.
  if (!decibels.is_number()) throw_type_error("number", decibels);
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_double(kSensitivityKey, decibels.as_number());
}

async::Task<void> save_asr_provider(Value provider) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  // Anything but :backend is written as "auto", nil included.
  store->set_string(kAsrProviderKey, provider == kw("backend") ? "backend" : "auto");
}

std::string legacy_asr_provider_key(const Value& user_id) { return "zorva.asr." + user_id_text(user_id) + ".provider"; }

async::Task<Value> load_asr_provider(Value user_id) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  std::optional<std::string> device = store->get_string(kAsrProviderKey);
  std::optional<std::string> effective = device;
  const std::string uid = user_id_text(user_id);
  // The account's older key is consulted only while the device key is absent. If u1 has "backend"
  // there, the first load copies it to the device key, and a later load for u2 gives :backend
  // without looking at u2's own older key.
  if (!device && !uid.empty()) {
    std::optional<std::string> legacy = store->get_string(legacy_asr_provider_key(user_id));
    if (legacy) {
      // From now on the device key serves every account of this computer.
      store->set_string(kAsrProviderKey, *legacy);
      effective = legacy;
    }
  }
  // A missing value or any text other than "backend" reads as :auto; the stored text itself is
  // left as it is.
  co_return effective == std::optional<std::string>("backend") ? kw("backend") : kw("auto");
}

// User "u1" with :microphone gives "zorva.account.u1.device.speech.microphone". Saved settings are
// found by this exact text, so changing its form would leave them unread.
std::string account_speech_device_key(const Value& user_id, const Value& name) {
  const std::string name_text = name.is_keyword() ? std::string(name.name()) : util::str(name);
  return "zorva.account." + user_id_text(user_id) + ".device.speech." + name_text;
}

async::Task<Value> load_account_speech_device_settings(Value user_id) {
  // Answered before instance(), so this case needs no store. The map has the same five keys as the
  // one below, and callers need not tell the two apart.
  if (user_id_text(user_id).empty()) {
    co_return Value::map({{kw("output-target-key"), Value()},
                          {kw("microphone-target-key"), Value()},
                          {kw("microphone-target-label"), Value()},
                          {kw("show-all-microphone-devices?"), false},
                          {kw("show-all-output-devices?"), false}});
  }
  std::shared_ptr<platform::Preferences> store = co_await instance();
  auto key = [&](std::string_view name) { return account_speech_device_key(user_id, kw(name)); };
  co_return Value::map({
      {kw("output-target-key"), text_or_nil(store->get_string(key("output")))},
      {kw("microphone-target-key"), text_or_nil(store->get_string(key("microphone")))},
      {kw("microphone-target-label"), text_or_nil(store->get_string(key("microphone-label")))},
      {kw("show-all-microphone-devices?"), store->get_bool(key("show-all-microphone-devices")).value_or(false)},
      {kw("show-all-output-devices?"), store->get_bool(key("show-all-output-devices")).value_or(false)},
  });
}

async::Task<void> save_show_all_audio_devices(Value user_id, Value microphone, Value show_all) {
  if (user_id_text(user_id).empty()) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  // Only a true value selects the microphone key; nil or anything else selects the output key.
  // show_all is compared the same way, so nil is saved as false.
  const bool for_microphone = microphone == Value(true);
  const Value name = kw(for_microphone ? "show-all-microphone-devices" : "show-all-output-devices");
  store->set_bool(account_speech_device_key(user_id, name), show_all == Value(true));
}

async::Task<void> save_microphone_device(Value user_id, Value target_key, Value label) {
  if (user_id_text(user_id).empty()) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  const std::string key_text = util::str(target_key);
  const std::string label_text = util::str(label);
  const std::string microphone_key = account_speech_device_key(user_id, kw("microphone"));
  const std::string label_key = account_speech_device_key(user_id, kw("microphone-label"));
  if (key_text.empty())
    store->remove(microphone_key);
  else
    store->set_string(microphone_key, key_text);
  // The label is kept only together with a device. Saving "mic-1" with an empty label removes the
  // old label, which would otherwise stay behind and name the previous device.
  if (!key_text.empty() && !label_text.empty())
    store->set_string(label_key, label_text);
  else
    store->remove(label_key);
}

async::Task<void> save_microphone_label(Value user_id, Value key, Value label) {
  const std::string key_text = util::str(key);
  const std::string label_text = util::str(label);
  if (user_id_text(user_id).empty() || key_text.empty() || label_text.empty()) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  // A label that arrives after another device was chosen, or after the choice was cleared, is
  // dropped, since an absent value never equals key_text. No co_await stands between this
  // comparison and the write, so no other coroutine on this thread can change the device in
  // between.
  if (store->get_string(account_speech_device_key(user_id, kw("microphone"))) != key_text) co_return;
  store->set_string(account_speech_device_key(user_id, kw("microphone-label")), label_text);
}

async::Task<void> save_output_device(Value user_id, Value target_key) {
  if (user_id_text(user_id).empty()) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  const std::string key_text = util::str(target_key);
  const std::string output_key = account_speech_device_key(user_id, kw("output"));
  // An empty key is removed rather than stored, so that the next load gives nil and not an empty
  // text.
  if (key_text.empty())
    store->remove(output_key);
  else
    store->set_string(output_key, key_text);
}

}  // namespace zorva::app::state::preferences
