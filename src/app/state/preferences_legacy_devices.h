// Older forms of an account's preferred microphone and output device, and their migration to
// audio target keys. A microphone was once stored as "default", "id:<native id>" or
// "label:<label>", an output device as a bare native id. The decision functions are pure; the
// migration reads and writes the preferences. Loop thread only.
//
// (1) Every comparison is between normalized values (text form, trimmed, lower-cased), so case
//     and surrounding blanks never matter.
// (2) A stored value is rewritten only to the key of a listed target that can be remembered
//     (persistable), and, for a native-id match, only one whose native id is durable.
// (3) A stored value is removed only when it can never match: a native id on a system where no
//     listed endpoint has a durable native id. Otherwise it stays for a later attempt.
// (4) Only the microphone or output key itself is touched, never the microphone label key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/audio_targets.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::preferences {

using api::audio::AudioTarget;
using api::audio::AudioTargetRef;
using AudioTargets = std::vector<AudioTargetRef>;

// The text form of v, trimmed and lower-cased; nil when that is empty.
Value normalized_legacy_value(const Value& v);
// The normalized :native-id or :label of the target; nil when it lacks the field, and for any
// other field keyword.
Value legacy_target_field(const AudioTarget& target, const Value& field);
// The key of the first target (list order) with a non-empty key that is persistable, that has a
// durable native id unless field is :label, and whose field equals the normalized value; nil
// when none does or the value is absent.
Value matching_target_key(const AudioTargets& targets, const Value& field, const Value& value);
// Among the targets that are not routes: none has a durable native id. False when there are no
// such targets (the list tells nothing).
bool is_native_ids_never_match(const AudioTargets& targets);

// "default" and "id:<x>" match on the native id, "label:<x>" on the label; anything else nil.
Value legacy_input_target_key(const Value& stored, const AudioTargets& targets);
// An "id:" value while native ids never match.
bool is_unmatchable_legacy_input(const Value& stored, const AudioTargets& targets);
// Present and beginning with neither "output:" nor "route:".
bool is_legacy_output_value(const Value& stored);
// For a legacy output value, the target matched on the native id given by the whole value.
Value legacy_output_target_key(const Value& stored, const AudioTargets& targets);
bool is_unmatchable_legacy_output(const Value& stored, const AudioTargets& targets);

using LegacyValueToKey = std::function<Value(const Value& stored, const AudioTargets& targets)>;
using LegacyUnmatchable = std::function<bool(const Value& stored, const AudioTargets& targets)>;

// Completes with nil (left alone; also for an empty user id), {:target-key <key>} (rewritten to
// the key, stored as value_to_key gave it) or {:target-key nil} (removed).
async::Task<Value> migrate_device_preference(Value user_id, Value kind, LegacyValueToKey value_to_key,
                                             LegacyUnmatchable unmatchable, AudioTargets targets);
async::Task<Value> migrate_microphone_device_preference(Value user_id, AudioTargets targets);
async::Task<Value> migrate_output_device_preference(Value user_id, AudioTargets targets);

}  // namespace zorva::app::state::preferences
