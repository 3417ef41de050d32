// Ordered audio intake of the local recognition manager: submit_audio() numbers each chunk,
// refuses any out of order, and queues it; one pump hands the queue to the adapter's
// :submit-audio! strictly one chunk at a time, in order. Loop thread only.
//
// Invariants:
// (1) At most one pump runs (the :audio-pumping? flag, taken by compare-and-set), so at most one
//     chunk is in flight.
// (2) Chunks enter the queue in the order submit_audio() was called: everything from numbering to
//     kicking the pump happens within that call.
// (3) An adapter answer counts only while the generation pair stamped on its entry is current and
//     the entry is still the one in flight; a stale answer changes no counter.
// (4) Two one-shot timers watch each chunk for a stalled recognizer: one on its submission, one on
//     its time in the queue. Both act only in :active with their generations current. The queue
//     watch ends when the pump takes the chunk, the submission watch when its answer comes (the
//     checks could not act after that: numbers only grow within a stream generation).
#pragma once

#include <cstdint>

#include "app/audio/local_asr_manager.h"

namespace zorva::app::audio::local_asr_manager {

// Settles with the adapter's result once the chunk's submission finished, or with a failure when
// it was refused (phase, fence, circuit, sequence), detached, or its pump failed.
async::Future<Value> submit_audio(ManagerRef m, Value chunk);
// Starts the pump unless it is running.
async::Future<void> pump_audio(ManagerRef m);

// The stall watches; each lasts while its timer is held.
[[nodiscard]] async::Timer schedule_submit_deadline(Manager& m, std::int64_t generation, std::int64_t stream_generation,
                                                    std::int64_t sequence);
[[nodiscard]] async::Timer schedule_queue_age_check(Manager& m, std::int64_t generation, std::int64_t stream_generation,
                                                    std::int64_t sequence);

}  // namespace zorva::app::audio::local_asr_manager
