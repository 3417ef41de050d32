/*
 * Rewrites an account's stored microphone or output choice from an older text form to the key of a
 * listed audio target. One shared routine reads the text, asks a first function for the new key
 * and, when there is none, asks a second whether the text can be dropped. The microphone and
 * output entry points differ only in the kind and the pair of functions they pass. Both pairs rest
 * on the same target search and normalization.
 */
#include "app/state/preferences_legacy_devices.h"

#include <QString>
#include <string_view>
#include <utility>

#include "app/data/util/text_forms.h"
#include "app/state/preferences.h"
#include "app/state/preferences_internal.h"

namespace zorva::app::state::preferences {

namespace {

// Device labels are not ASCII-only, so lower case is Unicode's, the same in every locale.
std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

// Trimming comes before the empty test, so a text of blanks gives nil, and " USB Mic " gives "usb
// mic".
Value normalized_text(std::string_view s) {
  std::string_view t = util::trim_unicode_white_space(s);
  if (t.empty()) return Value();
  return Value(lower(t));
}

// substr shortens its count when the text is shorter than the prefix, so "id" against "id:" is
// simply false. A nil value is false as well.
bool starts_with(const Value& text, std::string_view prefix) {
  return text.is_string() && text.as_string().substr(0, prefix.size()) == prefix;
}

// Call only after starts_with() has matched, since substr throws when n is past the end. Blanks
// after the prefix may stay, because matching_target_key() normalizes again.
Value rest_after(const Value& text, std::size_t n) { return Value(text.as_string().substr(n)); }

}  // namespace

Value normalized_legacy_value(const Value& v) { return normalized_text(util::str(v)); }

Value legacy_target_field(const AudioTarget& target, const Value& field) {
  if (field == kw("native-id")) return target.nativeId() ? normalized_text(*target.nativeId()) : Value();
  if (field == kw("label")) return normalized_text(target.label());
  return Value();
}

Value matching_target_key(const AudioTargets& targets, const Value& field, const Value& value) {
  const Value v = normalized_legacy_value(value);
  // Needed because a target without the field also yields nil, which would otherwise equal an
  // absent value. A stored "label:" ends here, as its rest is empty.
  if (v.is_nil()) return Value();
  for (const AudioTargetRef& t : targets) {
    std::optional<std::string> key = api::audio::targets::target_key(t);
    if (!key || !api::audio::targets::is_persistable(t)) continue;
    if (field != kw("label") && !api::audio::targets::is_durable_native_id(t)) continue;
    // Of two targets with the same label the earlier one wins. The result is the target's own key,
    // not the normalized text.
    if (legacy_target_field(*t, field) == v) return Value(*key);
  }
  return Value();
}

bool is_native_ids_never_match(const AudioTargets& targets) {
  bool any_endpoint = false;
  for (const AudioTargetRef& t : targets) {
    if (api::audio::targets::is_route(t)) continue;
    any_endpoint = true;
    if (api::audio::targets::is_durable_native_id(t)) return false;
  }
  // An empty list, or one of routes alone, gives false, which keeps the migration from deleting a
  // stored choice on the strength of such a list.
  return any_endpoint;
}

Value legacy_input_target_key(const Value& stored, const AudioTargets& targets) {
  const Value s = normalized_legacy_value(stored);
  if (s.is_nil()) return Value();
  if (s.as_string() == "default") return matching_target_key(targets, kw("native-id"), "default");
  if (starts_with(s, "id:")) return matching_target_key(targets, kw("native-id"), rest_after(s, 3));
  if (starts_with(s, "label:")) return matching_target_key(targets, kw("label"), rest_after(s, 6));
  return Value();
}

// A "label:" text or "default" is never unmatchable, so without a match it stays stored.
bool is_unmatchable_legacy_input(const Value& stored, const AudioTargets& targets) {
  const Value s = normalized_legacy_value(stored);
  return starts_with(s, "id:") && is_native_ids_never_match(targets);
}

// Both output functions pass over a text with either prefix, so the migration leaves it as it is.
bool is_legacy_output_value(const Value& stored) {
  const Value s = normalized_legacy_value(stored);
  return !s.is_nil() && !starts_with(s, "output:") && !starts_with(s, "route:");
}

Value legacy_output_target_key(const Value& stored, const AudioTargets& targets) {
  if (!is_legacy_output_value(stored)) return Value();
  return matching_target_key(targets, kw("native-id"), normalized_legacy_value(stored));
}

bool is_unmatchable_legacy_output(const Value& stored, const AudioTargets& targets) {
  return is_legacy_output_value(stored) && is_native_ids_never_match(targets);
}

async::Task<Value> migrate_device_preference(Value user_id, Value kind, LegacyValueToKey value_to_key,
                                             LegacyUnmatchable unmatchable, AudioTargets targets) {
  if (user_id_text(user_id).empty()) co_return Value();
  std::shared_ptr<platform::Preferences> store = co_await instance();
  const std::string key = account_speech_device_key(user_id, kind);
  std::optional<std::string> stored_text = store->get_string(key);
  const Value stored = stored_text ? Value(*stored_text) : Value();
  // Nothing is awaited from here on, so on the loop thread no other operation can change the key
  // between the read above and the write or removal below.
  const Value next = value_to_key(stored, targets);
  if (next.is_string() && !next.as_string().empty()) {
    store->set_string(key, std::string(next.as_string()));
    co_return Value::map({{kw("target-key"), next}});
  }
  // Reached only when no key was found. A missing entry arrives as nil, for which both functions
  // passed in below answer false, so nothing is removed.
  if (unmatchable(stored, targets)) {
    store->remove(key);
    co_return Value::map({{kw("target-key"), Value()}});
  }
  co_return Value();
}

// The kind becomes the last part of the key that is read, so another name here would miss the
// stored choice.
async::Task<Value> migrate_microphone_device_preference(Value user_id, AudioTargets targets) {
  Value kind = kw("microphone");
  async::Task<Value> migration = migrate_device_preference(std::move(user_id), std::move(kind), legacy_input_target_key,
                                                           is_unmatchable_legacy_input, std::move(targets));
  Value result = co_await migration;
  co_return result;
}

async::Task<Value> migrate_output_device_preference(Value user_id, AudioTargets targets) {
  Value kind = kw("output");
  async::Task<Value> migration = migrate_device_preference(
      std::move(user_id), std::move(kind), legacy_output_target_key, is_unmatchable_legacy_output, std::move(targets));
  Value result = co_await migration;
  co_return result;
}

}  // namespace zorva::app::state::preferences
