// Producer health, retained audio and the intake detach of the local recognition manager: how
// much audio waits in the manager and for how long, the audio that failures took away (kept up
// to a duration limit, reported by its duration only), and the detach that answers every waiting
// submitter at once and closes the intake until the next stream. Loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "app/audio/local_asr_manager.h"

namespace zorva::app::audio::local_asr_manager {

// {:queue-size :backlog-ms :oldest-enqueued-at-ms :oldest-age-ms} over the entry in flight and the
// queued entries, read now. Changes nothing.
Value producer_health(const Manager& m);
// Copies the health's first three figures into the state in one step (each block does).
void publish_producer_health(Manager& m);
// The entry in flight (if any) followed by the queued entries, oldest first.
std::vector<AudioEntryPtr> producer_entries(const Manager& m);

// Settles the entry's submitter with `result` unless it is settled already.
void complete_audio_entry(AudioEntry& entry, const Value& result);
// Appends the entry's chunk to the retained audio, dropping the oldest chunks while the total
// exceeds :max-retained-audio-ms and more than one chunk is kept (the newest always stays).
// Returns the retained chunks.
const std::deque<RetainedChunk>& retain_audio_entry(Manager& m, const AudioEntry& entry);
std::int64_t retained_duration_ms(const std::deque<RetainedChunk>& chunks);
void clear_retained_audio(Manager& m);

// (failure :local-audio-fenced "Local ASR audio was discarded while changing providers."
//          {:dropped? true :reason reason})
Value cancelled_audio_result(const Value& reason);

// Takes every waiting entry off the queue, retains their chunks for the circuit's reasons
// (:local-provider-stall, :local-runtime-circuit-open, :local-runtime-error), advances the stream
// generation, fences the intake, adds the dropped duration and answers every submitter with the
// cancelled result. Returns {:success true :dropped? :dropped-audio-ms :health}.
Value detach_producer_audio(Manager& m, const Value& reason);

}  // namespace zorva::app::audio::local_asr_manager
