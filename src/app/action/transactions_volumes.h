// The music and ambience volumes as the volume controls change them: the live volume, the ghost
// volume that a mute remembers and an unmute returns to, the mute state, and the glide of a mute
// or unmute. The audio side goes to playback control (volume target, runtime output volume,
// engine volume, the 3-second engine fade). Loop thread only.
//
// (1) Each channel has a generation; every cancel advances it, and starting an animation cancels
//     and then advances it once more. An animation writes (ticks and its end) only while the
//     generation it took is still the channel's, so a later slider move, animation or cancel
//     supersedes it without locks.
// (2) While an animation runs the live UI value keeps its old value; only the runtime output
//     volume moves. The end writes the live value and the final mute state.
// (3) The two channels animate independently.
// (4) Volumes are doubles 0 … 100; playback control gets them divided by 100.
#pragma once

#include <chrono>

#include "core/async.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// The period of an animation's repeating timer.
inline constexpr std::chrono::milliseconds kVolumeAnimationTick{30};
// The time over which the eased runtime volume moves from start to end; the same as the engine
// fade, so the two arrive together.
inline constexpr std::chrono::milliseconds kVolumeAnimationDuration{3000};

// {:live <live attribute> :ghost <ghost attribute> :mute-state <mute-state attribute>}; raises
// "Unsupported volume key." with {:volume-key <channel>} for a channel other than :music and
// :ambience.
Value volume_attrs(const Value& channel);
// Nil or false → 0.0; a number clamped to 0.0 … 100.0; anything else is a TypeError.
double volume_value(const Value& volume);
// The UI values (50.0 when absent).
Value get_live_volume(const Value& channel);
Value get_ghost_volume(const Value& channel);

// Ends any animation of the channel, sets live and ghost to the volume and the state :unmuted in
// one transaction, and sets the engine volume; completes with playback control's result.
async::Future<Value> set_live_volume(const Value& channel, const Value& volume);

// Mutes or unmutes with a glide; does nothing while the channel is :transitioning. The save of
// the end state starts before the animation and is not awaited. Completes when the animation
// ends or is superseded.
async::Future<void> toggle_muted(const Value& channel);

// Glides the runtime output volume of the channel from `from` to `to` (smoothstep) while the
// engine fades to `to`, the mute state :transitioning meanwhile; at the end, live := to and the
// mute state := final_state. Equal volumes end at once, without timer or fade.
async::Task<void> animate_live_volume(Value channel, Value final_state, Value from, Value to);

// Stops the channel's running animation and advances its generation; the mute state is left as
// it is. Any channel value is accepted.
void cancel_volume_animation(const Value& channel);
void cancel_timer(async::Timer& timer);

// persist_volume_state(channel, volume, volume, false).
async::Future<void> persist_volume_level(const Value& channel, const Value& volume);
// Saves the channel's three values for the current user; nothing at all without one.
async::Future<void> persist_volume_state(const Value& channel, const Value& live, const Value& ghost,
                                         const Value& muted);
// The channel's three entries of a volume settings map, volumes through volume_value().
Value volume_settings_payload(const Value& channel, const Value& live, const Value& ghost, const Value& muted);

// Loads the user's volumes and writes the six UI values in one transaction (mute states :muted
// or :unmuted by the stored flags); completes with the loaded map. Engine volumes are untouched.
async::Task<Value> restore_volume_settings(Value user_id);

}  // namespace zorva::app::state::transactions
