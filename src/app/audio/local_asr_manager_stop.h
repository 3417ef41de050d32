// Flush, stop and drain of a local stream, and the intake abort. Loop thread only.
//
// A flush lets the audio already queued reach the recognizer (waiting for the pump to go idle, at
// most :final-deadline-ms) and then asks the adapter to flush; it returns to the phase it began
// in. A stop detaches whatever still waits, asks the adapter to stop the stream and always leaves
// the manager without a stream and without retained audio. A flush and a stop of one manager must
// not overlap: the caller awaits the flush first.
#pragma once

#include "app/audio/local_asr_manager.h"

namespace zorva::app::audio::local_asr_manager {

// From :active, :cooldown or :failed while a stream is set; a future of the action result.
async::Future<Value> flush(ManagerRef m, Value options);
// (success {:drained? true}) once nothing is queued, in flight or pumping, checked every 10 ms;
// after :final-deadline-ms the waiting audio is detached (:audio-drain-timeout) and the result is
// the :audio-drain-timeout failure with the :queue-size that was left.
async::Future<Value> await_audio_drain(ManagerRef m);
// From :starting, :active, :flushing, :cooldown or :failed; elsewhere answered as already
// stopped. `options` is {:reason <keyword> :discard? <bool>}.
async::Future<Value> stop_session(ManagerRef m, Value options);
// Detaches the waiting audio with `reason` (nil means :local-intake-aborted) and fences the
// intake until the next stream; the phase stays. Returns the detach's map.
Value abort_local_intake(Manager& m, const Value& reason = Value());
// Ends the manager: phase :disposed (which initialize() refuses) and the intake aborted with
// :manager-disposed. The adapter is not called; the platform recognizer releases it.
Value dispose(Manager& m);

}  // namespace zorva::app::audio::local_asr_manager
