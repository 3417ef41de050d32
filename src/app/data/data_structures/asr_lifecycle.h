// The vocabulary of speech recognition shared by the run controller, the speech stream and the
// listening indicator: providers, how raw reasons for leaving a provider fold into a few fallback
// reasons, where a recovery goes, which errors are failed connections, and the default result of
// shutting a hosted stream down. Pure; loop thread (they make Values).
#pragma once

#include "core/value.h"

namespace zorva::data_structures::asr_lifecycle {

// Whether the hosted :custom provider takes part. Fixed when the system is built: off, so the
// provider order is [:local :soniox] and every recovery goes to :soniox.
inline constexpr bool kCustomProviderEnabled = false;

inline constexpr const char* kBackendConnectionMessage = "Unable to connect to the backend service";
inline constexpr const char* kSpeechConnectionMessage = "Unable to connect to speech transcription service";

// #{:local :soniox :custom}
const Value& providers();
// #{:soniox :custom}
const Value& hosted_providers();
// :performance, the reason for leaving a provider that is too slow.
Value quality_fallback_reason();
// #{:deployment :worker-loss :capacity :transport}
const Value& recoverable_fallback_reasons();

bool is_hosted_provider(const Value& provider);

// One of :performance, :deployment, :worker-loss, :capacity, :transport, or nil. Only keywords
// are recognised; a string naming a reason folds to nil.
Value normalize_fallback_reason(const Value& reason);

// The hosted provider a recovery from `reason` turns to, as built.
Value recovery_provider(const Value& reason);
// The same for either setting of the custom provider switch.
Value recovery_provider_for(const Value& reason, bool custom_provider_enabled);

// {:kind :backend|:speech :message <text>} when the error map describes a failed connection to
// the backend or to the speech service; nil otherwise (also for nil or a value that is not a map).
Value provider_connection_failure(const Value& error);

// The shutdown result defaults with `result` merged over them (nil and {} give the defaults).
Value atomic_shutdown_result(const Value& result);

// A keyword as it is, a text as the keyword of that name, anything else nil. Never throws.
Value metadata_keyword(const Value& v);

}  // namespace zorva::data_structures::asr_lifecycle
