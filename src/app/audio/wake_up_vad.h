// The wake-up detector: numbers the microphone frames of a listening run, keeps the last half
// second heard before speech (the pre-roll) and, when the voice-activity model behind its adapter
// says speech has started, emits a wake hint carrying the pre-roll and the frame that started it.
// Loop thread only.
//
// A detector is a map {:adapter :callbacks :config :clock-ms :state :pre-roll}; the map never
// changes, its two cells (:state holds the state map, :pre-roll the vector of retained frames,
// oldest first) do. The adapter is a map of functions, each taking one map and answering a
// result map or a future of one: :accept-audio! (required), :reset! and :dispose! (optional).
//
// Invariants:
// (1) Every update of a cell is one reset() of it on the loop; nothing else writes them.
// (2) submit_audio() checks the phase and takes its sequence number when called, before it waits
//     for the adapter, so frames are numbered in the order submitted, from 0 after each start().
// (3) The pre-roll never holds more than :pre-roll-ms of audio; frames are kept as submitted
//     (numbered), never copied.
// (4) :on-event runs inside submit_audio() before its future completes; its throw is not caught.
// (5) Speech that goes on produces one hint, at its first frame.
#pragma once

#include <cstdint>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::wake_up_vad {

// {:sample-rate-hz 16000 :post-speech-silence-ms 1250 :pre-roll-ms 500
//  :speech-probability-threshold 0.5}. Only :pre-roll-ms is read here; the model decides speech.
const Value& default_config();

// {:adapter :callbacks :config :clock-ms}. Raises "Wake VAD requires an adapter map." with
// {:adapter <given>} when :adapter is no map, and "Wake VAD adapter is missing :accept-audio!."
// when its :accept-audio! is no function.
Value create(const Value& options);

// Refuses a disposed detector (:wake-vad-disposed); answers {:success true :already-active? true}
// when active; otherwise renews the generation, sequence, speech flag and last error, empties the
// pre-roll and answers {:success true :phase :active}. Does not call the adapter.
Value start(const Value& vad);
// Unless disposed: resets the model (its failure swallowed), empties the pre-roll, phase :ready.
// {:success true :phase <phase now>}.
async::Future<Value> stop(Value vad);
// Releases the model (its failure swallowed) every time it is called, empties the pre-roll,
// phase :disposed. {:success true :phase :disposed}.
async::Future<Value> dispose(Value vad);
// Hands the frame, numbered, to the model and answers its verdict; never fails its future
// unless :on-event throws.
async::Future<Value> submit_audio(Value vad, Value frame);

// The state map with :pre-roll-duration-ms and :config.
Value snapshot(const Value& vad);
// The state map alone, as snapshot() begins (each block reads it: nothing is built).
Value state(const Value& vad);
// Appends the frame and drops the oldest frames while the total is above :pre-roll-ms; returns
// the new pre-roll.
Value retain_pre_roll(const Value& vad, const Value& frame);
// Completes the event (provider, advisory flags, generation, time), calls :on-event with it and
// returns it. (Not "emit": Qt defines that name as a macro.)
Value emit_event(const Value& vad, Value event);
// :clock-ms made whole, else the loop's wall clock in epoch milliseconds.
std::int64_t now_ms(const Value& vad);
// The answer holds true under the keyword, or true or the text "true" under its name as a text key.
bool is_wake_event(const Value& answer, const Value& flag);

}  // namespace zorva::app::audio::wake_up_vad
