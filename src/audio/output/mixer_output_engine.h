// MixerOutputEngine: the output engine of the application — one channel player per playback
// handle, each channel's load generation, and the broadcast of playback events tagged with it.
// Loop thread only.
//
// Invariants:
// (1) A handle's id is the channel name, "-" and a counter that starts at 0 and never repeats.
// (2) Events of load, crossfade and hand-off (and their completion) carry the generation they
//     were given; those of play, pause and stop the channel's current one (0 before any load).
// (3) Once disposed, every operation on a player raises, and no event is published after the
//     stream closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "audio/contracts/audio_output.h"
#include "audio/output/mixer_output_player.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

class MixerOutputEngine final : public AudioOutputEngine, public std::enable_shared_from_this<MixerOutputEngine> {
 public:
  using PlayerFactory = std::function<std::shared_ptr<MixerOutputPlayer>()>;

  // `makePlayer` builds each channel's player; by default a NativeMixerAudioPlayer on the
  // process's engine and cache.
  static std::shared_ptr<MixerOutputEngine> create(PlayerFactory makePlayer = {});
  MixerOutputEngine(const MixerOutputEngine&) = delete;
  MixerOutputEngine& operator=(const MixerOutputEngine&) = delete;

  async::Future<PlaybackHandle> createChannel(std::string name) override;
  async::Future<void> disposeChannel(PlaybackHandle handle) override;
  async::Future<void> load(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override;
  async::Future<void> play(PlaybackHandle handle) override;
  async::Future<void> pause(PlaybackHandle handle) override;
  async::Future<void> stop(PlaybackHandle handle) override;
  async::Future<void> seek(PlaybackHandle handle, Milliseconds position) override;
  async::Future<void> setVolume(PlaybackHandle handle, double volume) override;
  async::Future<void> fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume) override;
  async::Future<void> crossfade(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override;
  async::Future<void> handoff(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override;
  async::Future<void> setLooping(PlaybackHandle handle, bool looping) override;
  async::Future<Milliseconds> position(PlaybackHandle handle) override;
  bool isPlaying(const PlaybackHandle& handle) const override;
  bool isCompleted(const PlaybackHandle& handle) const override;
  async::Stream<PlaybackEvent> events() const override { return events_.stream(); }
  async::Future<void> dispose() override;

  // Use create().
  explicit MixerOutputEngine(PlayerFactory makePlayer);

 private:
  // The handle's player. Throws StateError when disposed or when the handle has none.
  std::shared_ptr<MixerOutputPlayer> playerFor(const PlaybackHandle& handle) const;
  void publish(const PlaybackHandle& handle, PlaybackStatus status, std::int64_t generation);
  std::int64_t currentGeneration(const PlaybackHandle& handle) const;
  MixerOutputPlayer::Completion completionOf(const PlaybackHandle& handle, std::int64_t generation);
  // Starts a load, crossfade or hand-off under `generation`, the options' completion filled:
  // publishes loading, then `done` or failed when it ends.
  using LoadWork = std::function<async::Future<void>(std::shared_ptr<MixerOutputPlayer>, LoadOptions)>;
  async::Future<void> startLoad(const PlaybackHandle& handle, LoadOptions options, std::int64_t generation,
                                const LoadWork& work, PlaybackStatus done);
  // Publishes `done` when `work` succeeds, failed (then passes the failure on) when it fails;
  // under `generation`, or the channel's current one.
  async::Task<void> reported(PlaybackHandle handle, std::optional<std::int64_t> generation, async::Future<void> work,
                             PlaybackStatus done);
  // Publishes `done` when `work` succeeds.
  async::Task<void> quiet(PlaybackHandle handle, async::Future<void> work, PlaybackStatus done);
  async::Task<void> disposeTask();

  PlayerFactory makePlayer_;
  async::StreamController<PlaybackEvent> events_;
  std::map<PlaybackHandle, std::shared_ptr<MixerOutputPlayer>> players_;
  std::map<PlaybackHandle, std::int64_t> generations_;
  bool disposed_ = false;
  std::int64_t handleCounter_ = 0;
};

}  // namespace zorva::audio
