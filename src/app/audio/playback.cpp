/*
 * Sends playback calls to whichever control sits in a process-wide slot, which starts out holding
 * a silent one that completes at once. The runtime output volumes live outside that control, in
 * one cell per channel. The direct volume writes and the tear-down therefore update the cells
 * first and call the control second, and the cells stay right whichever control is installed. The
 * channel check behind the cells throws on an unknown channel, which stops such a call before it
 * reaches the control.
 */
#include "app/audio/playback.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/data/action_result.h"
#include "core/error.h"

namespace zorva::app::audio {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Nothing is behind it: the application before its playback layer is installed.
class SilentPlayback final : public playback::PlaybackControl {
 public:
  void begin_playback_transition() override {}
  async::Future<void> finish_playback_transition(bool) override { return async::Future<void>::ready(); }
  async::Future<void> prepare_track_change(bool) override { return async::Future<void>::ready(); }
  async::Future<void> finish_track_change() override { return async::Future<void>::ready(); }
  async::Future<Value> recover_completed_song(bool, bool) override { return async::Future<Value>::ready(Value()); }
  Value loaded_song_asset_id() override { return Value(); }
  async::Future<std::int64_t> current_song_position_ms() override { return async::Future<std::int64_t>::ready(0); }
  bool song_playback_completed() override { return false; }
  async::Future<void> prepare_pause() override { return async::Future<void>::ready(); }
  async::Future<Value> replay_loaded_song() override { return async::Future<Value>::ready(action_result::success()); }
  async::Future<Value> set_runtime_channel_volume(Value channel, double volume) override {
    return volume_result(std::move(channel), volume);
  }
  async::Future<Value> fade_runtime_channel_volume(Value channel, double volume) override {
    return volume_result(std::move(channel), volume);
  }
  async::Future<Value> teardown() override { return async::Future<Value>::ready(action_result::success()); }
  double set_volume_target(Value channel, double volume) override {
    channels::check_channel(channel);
    return clamp01(volume);
  }
  // Hands the volume back unclamped, where set_volume_target() above returns it clamped.
  Value set_runtime_output_volume(Value channel, Value volume) override {
    channels::check_channel(channel);
    return volume;
  }

 private:
  // An unknown channel throws straight out of the call, not through a failed future. The check
  // must come before the channel is moved into the result. A volume of 1.5 for :music is reported
  // as 1.0.
  static async::Future<Value> volume_result(Value channel, double volume) {
    channels::check_channel(channel);
    return async::Future<Value>::ready(
        action_result::success(Value::map({{"channel"_kw, std::move(channel)}, {"volume"_kw, clamp01(volume)}})));
  }
};

}  // namespace

namespace playback {

// Built on the first call, so the slot already holds the silent control whenever it is first asked
// for.
Slot<std::shared_ptr<PlaybackControl>>& control_slot() {
  static Slot<std::shared_ptr<PlaybackControl>> slot(std::make_shared<SilentPlayback>());
  return slot;
}

// Looked up anew for each call, so a newly installed control gets the next one. The reference owns
// nothing: use it at once and don't keep it across an install.
PlaybackControl& control() { return *control_slot().get(); }

void begin_playback_transition() { control().begin_playback_transition(); }
async::Future<void> finish_playback_transition(bool wait) { return control().finish_playback_transition(wait); }
async::Future<void> prepare_track_change(bool location_transition) {
  return control().prepare_track_change(location_transition);
}
async::Future<void> finish_track_change() { return control().finish_track_change(); }
async::Future<Value> recover_completed_song(bool ignore_pause, bool force) {
  return control().recover_completed_song(ignore_pause, force);
}
Value loaded_song_asset_id() { return control().loaded_song_asset_id(); }
async::Future<std::int64_t> current_song_position_ms() { return control().current_song_position_ms(); }
bool song_playback_completed() { return control().song_playback_completed(); }
async::Future<void> prepare_pause() { return control().prepare_pause(); }
async::Future<Value> replay_loaded_song() { return control().replay_loaded_song(); }
async::Future<Value> set_runtime_channel_volume(const Value& channel, double volume) {
  // The cell gets the clamped volume, while the control is given the raw one. The cell keeps it
  // even if the control's own operation then fails.
  channels::store_output_volume(channel, Value(volume));
  return control().set_runtime_channel_volume(channel, volume);
}
// Leaves the cell alone, so under the silent control a fade doesn't change the stored level.
async::Future<Value> fade_runtime_channel_volume(const Value& channel, double volume) {
  return control().fade_runtime_channel_volume(channel, volume);
}
double set_volume_target(const Value& channel, double volume) { return control().set_volume_target(channel, volume); }

Value set_runtime_output_volume(const Value& channel, const Value& volume) {
  channels::store_output_volume(channel, volume);
  // The control's answer is dropped: given 1.3, the cell holds 1.0 and the caller gets 1.3 back.
  control().set_runtime_output_volume(channel, volume);
  return volume;
}

async::Future<Value> teardown() {
  // Cleared before the control is asked, so both levels are nil even if its tear-down fails.
  for (const char* channel : {"music", "ambience"}) channels::store_output_volume(Value::keyword(channel), Value());
  return control().teardown();
}

}  // namespace playback

namespace channels {

void check_channel(const Value& channel) {
  static const Value music = "music"_kw;
  static const Value ambience = "ambience"_kw;
  if (channel == music || channel == ambience) return;
  throw Error("Invalid audio playback channel",
              Value::map({{"channel"_kw, channel}, {"valid-channels"_kw, Value::set({music, ambience})}}));
}

Ref<state::Cell> runtime_output_volume_atom(const Value& channel) {
  // Must come first, as the return below takes whatever isn't :music for :ambience.
  check_channel(channel);
  static const Ref<state::Cell> music = state::make_cell();
  static const Ref<state::Cell> ambience = state::make_cell();
  return channel == Value::keyword("music") ? music : ambience;
}

void store_output_volume(const Value& channel, const Value& volume) {
  const Ref<state::Cell> cell = runtime_output_volume_atom(channel);
  // The type is tested before the number is read, and NaN is ruled out here because clamping can't
  // bring it into range.
  const bool usable = volume.is_number() && !std::isnan(volume.as_number());
  const Value stored = usable ? Value(clamp01(volume.as_number())) : Value();
  // Compares the clamped value, so storing 1.2 over 1.0 resets nothing.
  if (cell->value() != stored) cell->reset(stored);
}

}  // namespace channels
}  // namespace zorva::app::audio
