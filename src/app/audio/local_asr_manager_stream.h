// Stream sessions of the local recognition manager: starting a stream, the recognizer's events
// and the per-utterance latency bookkeeping with its three deadlines (first partial, partial gap,
// final). Loop thread only.
//
// Deadlines are one-shot kit timers that are never cancelled: each captures the stream and
// utterance generations (and the partial time that scheduled it) and, when it fires, acts only
// while those still hold and the phase is :active. Their misses live in the state only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/audio/local_asr_manager.h"

namespace zorva::app::audio::local_asr_manager {

// {:on-event f :on-error g}, handed to the adapter's :start-stream!. Both act only while the
// generations are the manager's current ones: f hands the event to handle_event(), g emits a
// :stream-error and opens the circuit with :local-runtime-error. They hold the manager weakly.
Value stream_callbacks(const Manager& m, std::int64_t generation, std::int64_t stream_generation);

// From :ready only: resets the per-stream state, starts the adapter's stream and, when it succeeds
// while still current, enters :active and emits :stream-started. A future of the action result.
async::Future<Value> start_session(ManagerRef m, Value options);

// A recognizer event of the given generations: drops it unless both are current and the phase is
// :active or :flushing; otherwise updates the bookkeeping and emits it. Returns the event passed
// on in the last step (diagnostics and other types), else nil.
Value handle_event(Manager& m, std::int64_t generation, std::int64_t stream_generation, const Value& event);

void schedule_first_partial_deadline(Manager& m, std::int64_t stream_generation, std::int64_t utterance_generation);
void schedule_partial_gap_deadline(Manager& m, std::int64_t stream_generation, std::int64_t utterance_generation,
                                   std::int64_t partial_at_ms);
void schedule_final_deadline(Manager& m, std::int64_t stream_generation, std::int64_t utterance_generation);

// Records a missed final for utterance `u` (latency = :final-deadline-ms, slow); emits one
// :performance-latency per utterance outside the warm-up.
void record_final_deadline(Manager& m, std::int64_t utterance_generation);

// The event's own latency (or its diagnostics'), else now − speech end (at least 0), else nullopt.
std::optional<std::int64_t> event_finalization_latency_ms(const Value& event,
                                                          std::optional<std::int64_t> speech_ended_at_ms,
                                                          std::int64_t now);
// nil for no latency; else stores and returns {:finalization-latency-ms :slow? :ignored-for-warmup?}.
Value record_finalization_latency(Manager& m, std::optional<std::int64_t> latency_ms, std::int64_t now);

}  // namespace zorva::app::audio::local_asr_manager
