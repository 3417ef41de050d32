/*
 * Sets, mutes and restores the music and ambience volumes, keeping the UI entity, the playback
 * layer and the saved preferences in step. The UI holds volumes from 0 to 100, playback takes 0 to
 * 1. The live volume is the current level and the ghost volume is the one that unmuting returns
 * to. A direct change takes effect at once, while toggle_muted glides through animate_live_volume.
 * Both start by cancelling the channel's running animation, whose generation number tells an older
 * coroutine or timer that it has been replaced.
 */
#include "app/action/transactions_volumes.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_settings_internal.h"
#include "app/action/transactions_ui.h"
#include "app/audio/playback.h"
#include "app/data/util/text_forms.h"
#include "app/state/preferences.h"
#include "app/state/preferences_volumes.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/best_effort.h"
#include "core/error.h"

namespace zorva::app::state::transactions {

namespace {

namespace playback = audio::playback;

using internal::kw;

// The running animation's timer and the generation of each channel, by the channel's printed
// form (cancelling accepts any value).
struct ChannelAnimation {
  async::Timer timer;
  // Grows with each cancel and each start; an animation acts only while the number it took still
  // stands here.
  std::int64_t generation = 0;
};

std::map<std::string, ChannelAnimation>& animations() {
  static std::map<std::string, ChannelAnimation> m;
  return m;
}

// Creates the entry at first use. References into a std::map stay valid when other channels are
// added.
ChannelAnimation& animation_of(const Value& channel) { return animations()[util::str(channel)]; }

bool is_current(const Value& channel, std::int64_t generation) {
  return animation_of(channel).generation == generation;
}

std::string channel_name(const Value& channel) {
  // Called only for its check: it raises on an unsupported channel before a key is built from the
  // name.
  volume_attrs(channel);
  return std::string(channel.name());
}

}  // namespace

Value volume_attrs(const Value& channel) {
  if (channel != kw("music") && channel != kw("ambience"))
    throw Error("Unsupported volume key.", Value::map({{kw("volume-key"), channel}}));
  const std::string n(channel.name());
  return Value::map({{kw("live"), Value::keyword("ui", n + "-volume")},
                     {kw("ghost"), Value::keyword("ui", n + "-ghost-volume")},
                     {kw("mute-state"), Value::keyword("ui", n + "-mute-state")}});
}

double volume_value(const Value& volume) {
  // Nil and false read as silence; any other value that is not a number raises. Out-of-range
  // numbers are pulled in: 130 gives 100 and -5 gives 0.
  if (!volume.truthy()) return 0.0;
  if (!volume.is_number()) throw_type_error("number", volume);
  const double v = volume.as_number();
  if (v != v) return 0.0;  // NaN is no volume; silence is the safe reading
  return std::clamp(v, 0.0, 100.0);
}

Value get_live_volume(const Value& channel) { return queries::get_volume(channel, kw("live")); }
Value get_ghost_volume(const Value& channel) { return queries::get_volume(channel, kw("ghost")); }

void cancel_timer(async::Timer& timer) { timer.cancel(); }

void cancel_volume_animation(const Value& channel) {
  ChannelAnimation& a = animation_of(channel);
  cancel_timer(a.timer);
  a.timer = async::Timer();
  // Stopping the timer does not stop a coroutine that is waiting for its fade. The new generation
  // does: on resuming it finds itself outdated and leaves without writing.
  ++a.generation;
}

async::Future<Value> set_live_volume(const Value& channel, const Value& volume) {
  cancel_volume_animation(channel);
  // The channel and the volume are both checked before playback or the UI is touched. For 40,
  // playback gets 0.4 while live and ghost both become 40, and the channel counts as unmuted.
  const Value attrs = volume_attrs(channel);
  const double v = volume_value(volume);
  const double t = v / 100.0;
  playback::set_volume_target(channel, t);
  set_ui_many(Value::map(
      {{attrs.get(kw("live")), v}, {attrs.get(kw("ghost")), v}, {attrs.get(kw("mute-state")), kw("unmuted")}}));
  return playback::set_runtime_channel_volume(channel, t);
}

async::Future<void> toggle_muted(const Value& channel) {
  const Value state = queries::get_mute_state(channel);
  // A second press during a glide is ignored, because the live volume stored at that moment is
  // still the one from before the glide.
  if (state == kw("transitioning")) return async::Future<void>::ready();
  const Value attrs = volume_attrs(channel);
  const double live = volume_value(get_live_volume(channel));
  double ghost = volume_value(get_ghost_volume(channel));
  if (state == kw("muted")) {
    // The end state is saved before the glide begins, so a half-finished transition is never what
    // gets stored. With live 0 and ghost 60 this saves 60 for both and glides from 0 to 60.
    persist_volume_state(channel, ghost, ghost, false);
    return animate_live_volume(channel, kw("unmuted"), live, ghost);
  }
  // Muting at 60 remembers 60 as the ghost, then saves live 0 and glides down. At live 0 the
  // earlier ghost is kept, since overwriting it would leave nothing to return to.
  if (live > 0.0) {
    ghost = live;
    set_ui_value(attrs.get(kw("ghost")), live);
  }
  persist_volume_state(channel, 0.0, ghost, true);
  return animate_live_volume(channel, kw("muted"), live, 0.0);
}

async::Task<void> animate_live_volume(Value channel, Value final_state, Value from, Value to) {
  cancel_volume_animation(channel);
  const Value attrs = volume_attrs(channel);
  const double f = volume_value(from);
  const double g = volume_value(to);
  // Taken after the cancel, which raised the counter too, so this number belongs to this run
  // alone.
  const std::int64_t generation = ++animation_of(channel).generation;

  playback::set_volume_target(channel, g / 100.0);
  playback::set_runtime_output_volume(channel, f / 100.0);
  // Makes toggle_muted ignore presses until the end state is written. The stored live volume does
  // not move with the glide; it changes once, at the end.
  set_ui_value(attrs.get(kw("mute-state")), kw("transitioning"));
  const Value end = Value::map({{attrs.get(kw("live")), g}, {attrs.get(kw("mute-state")), final_state}});

  // Without a distance to cover, as when muting a channel already at 0, the end state is written
  // at once and neither timer nor fade starts.
  if (f == g) {
    if (is_current(channel, generation)) set_ui_many(end);
    co_return;
  }

  const async::TimePoint start = async::Loop::current().now();
  animation_of(channel).timer = async::Timer::periodic(kVolumeAnimationTick, [channel, generation, start, f, g] {
    if (!is_current(channel, generation)) return;
    const auto elapsed = std::max(async::Duration::zero(), async::Loop::current().now() - start);
    const double p =
        std::min(1.0, std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(kVolumeAnimationDuration));
    // Eases in and out, with no slope at either end. From 60 to 0 at p = 0.25, eased is 0.0625 *
    // 2.5 = 0.15625, so the volume is 50.625 and the output 0.50625. At p = 1 it is exactly 1.
    const double eased = p * p * (3.0 - 2.0 * p);
    playback::set_runtime_output_volume(channel, (f + (g - f) * eased) / 100.0);
    if (p >= 1.0) {
      // Stops the ticking but leaves the generation alone, so the coroutine below still counts as
      // current and writes the end state.
      ChannelAnimation& a = animation_of(channel);
      cancel_timer(a.timer);
      a.timer = async::Timer();
    }
  });

  async::Future<Value> fade = playback::fade_runtime_channel_volume(channel, g / 100.0);
  try {
    co_await fade;
  } catch (...) {
    best_effort::gave_up("the channel's volume fade", "the glide still ends and writes its end state",
                         std::current_exception());
  }
  // Another change may have taken over the channel during the wait; its values must not be
  // overwritten.
  if (!is_current(channel, generation)) co_return;
  ChannelAnimation& a = animation_of(channel);
  cancel_timer(a.timer);
  a.timer = async::Timer();
  // The fade can end before the last tick, so the output is set to its exact goal here.
  playback::set_runtime_output_volume(channel, g / 100.0);
  set_ui_many(end);
}

Value volume_settings_payload(const Value& channel, const Value& live, const Value& ghost, const Value& muted) {
  const std::string n = channel_name(channel);
  return Value::map({{Value::keyword(n + "-volume"), volume_value(live)},
                     {Value::keyword(n + "-ghost-volume"), volume_value(ghost)},
                     {Value::keyword(n + "-muted?"), muted}});
}

async::Future<void> persist_volume_state(const Value& channel, const Value& live, const Value& ghost,
                                         const Value& muted) {
  const Value user_id = queries::current_user_id();
  // Without a signed-in user there is nowhere to save to, which counts as done rather than as an
  // error.
  if (preferences::user_id_text(user_id).empty()) return async::Future<void>::ready();
  return preferences::save_volume_state(user_id, volume_settings_payload(channel, live, ghost, muted));
}

async::Future<void> persist_volume_level(const Value& channel, const Value& volume) {
  // Stores the state that set_live_volume shows: live and ghost equal, not muted.
  return persist_volume_state(channel, volume, volume, false);
}

async::Task<Value> restore_volume_settings(Value user_id) {
  async::Task<Value> load = preferences::load_volume_state(std::move(user_id));
  Value s = co_await load;
  // Only an exact true means muted, and transitioning is never restored, so the mute button works
  // straight away.
  auto mute_state = [&](const char* flag) { return s.get(kw(flag)) == Value(true) ? kw("muted") : kw("unmuted"); };
  // A value missing from the loaded state is nil and so removes its UI attribute. Playback is not
  // touched here; the caller gets the loaded state back.
  set_ui_many(Value::map({{kw("ui/music-volume"), s.get(kw("music-volume"))},
                          {kw("ui/ambience-volume"), s.get(kw("ambience-volume"))},
                          {kw("ui/music-ghost-volume"), s.get(kw("music-ghost-volume"))},
                          {kw("ui/ambience-ghost-volume"), s.get(kw("ambience-ghost-volume"))},
                          {kw("ui/music-mute-state"), mute_state("music-muted?")},
                          {kw("ui/ambience-mute-state"), mute_state("ambience-muted?")}}));
  co_return s;
}

}  // namespace zorva::app::state::transactions
