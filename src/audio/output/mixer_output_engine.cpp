/*
 * Drives one player per playback handle and turns the outcome of its work into events that carry a
 * load generation. Loads, crossfades and hand-offs pass through startLoad, which records the
 * generation, publishes loading and gives the player's future to reported for the closing event.
 * play enters at reported, while pause and stop go through quiet; seeking, volume and looping
 * publish nothing. players_ and generations_ hold the same handles, added by createChannel and
 * removed by disposeChannel, so playerFor accepts a handle only between those two calls.
 */
#include "audio/output/mixer_output_engine.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/linux_mixer_audio_player.h"

namespace zorva::audio {

namespace {

// Turns an exception thrown before a future exists, such as playerFor's StateError, into a failed
// future, so callers meet failures in one form. A failure within the returned future passes
// through untouched.
template <class F>
async::Future<void> guarded(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return async::Future<void>::failed(std::current_exception());
  }
}

}  // namespace

std::shared_ptr<MixerOutputEngine> MixerOutputEngine::create(PlayerFactory makePlayer) {
  if (!makePlayer) {
    makePlayer = [] { return std::static_pointer_cast<MixerOutputPlayer>(NativeMixerAudioPlayer::create()); };
  }
  return std::make_shared<MixerOutputEngine>(std::move(makePlayer));
}

MixerOutputEngine::MixerOutputEngine(PlayerFactory makePlayer) : makePlayer_(std::move(makePlayer)) {}

std::shared_ptr<MixerOutputPlayer> MixerOutputEngine::playerFor(const PlaybackHandle& handle) const {
  if (disposed_) throw StateError("MixerOutputEngine has been disposed.");
  const auto it = players_.find(handle);
  if (it == players_.end()) throw StateError("Playback handle is unknown or expired: " + handle.id);
  return it->second;
}

void MixerOutputEngine::publish(const PlaybackHandle& handle, PlaybackStatus status, std::int64_t generation) {
  // An operation still awaited when disposeTask closes the stream can end later; its event is
  // dropped here.
  if (events_.is_closed()) return;
  events_.add(PlaybackEvent{handle, status, generation});
}

std::int64_t MixerOutputEngine::currentGeneration(const PlaybackHandle& handle) const {
  const auto it = generations_.find(handle);
  return it == generations_.end() ? 0 : it->second;
}

// Holds the engine weakly, so a callback kept by a player neither prolongs the engine's life nor
// forms an ownership cycle with it. The generation is fixed at load time: a file loaded under 3
// that ends after load 4 has begun still reports completed with 3.
MixerOutputPlayer::Completion MixerOutputEngine::completionOf(const PlaybackHandle& handle, std::int64_t generation) {
  std::weak_ptr<MixerOutputEngine> weak = weak_from_this();
  return [weak, handle, generation] {
    if (const std::shared_ptr<MixerOutputEngine> self = weak.lock()) {
      self->publish(handle, PlaybackStatus::completed, generation);
    }
  };
}

async::Future<PlaybackHandle> MixerOutputEngine::createChannel(std::string name) {
  if (disposed_) {
    return async::Future<PlaybackHandle>::failed(
        std::make_exception_ptr(StateError("MixerOutputEngine has been disposed.")));
  }
  try {
    PlaybackHandle handle{name + "-" + std::to_string(handleCounter_)};
    std::shared_ptr<MixerOutputPlayer> player = makePlayer_();
    // Counted only once the factory has succeeded, so a failed creation uses up no number. All
    // names share the counter: "music" then "ambience" give "music-0" and "ambience-1".
    ++handleCounter_;
    players_[handle] = std::move(player);
    generations_[handle] = 0;
    return async::Future<PlaybackHandle>::ready(std::move(handle));
  } catch (...) {
    return async::Future<PlaybackHandle>::failed(std::current_exception());
  }
}

// Has no disposed_ check, because disposeTask calls it after that flag is set. A handle without a
// player, including one already disposed of, succeeds at once.
async::Future<void> MixerOutputEngine::disposeChannel(PlaybackHandle handle) {
  generations_.erase(handle);
  const auto it = players_.find(handle);
  if (it == players_.end()) return async::Future<void>::ready();
  const std::shared_ptr<MixerOutputPlayer> player = std::move(it->second);
  // Removed before the player's disposal starts, so calls made while it is under way no longer
  // find the player.
  players_.erase(it);
  return player->dispose();
}

async::Task<void> MixerOutputEngine::reported(PlaybackHandle handle, std::optional<std::int64_t> generation,
                                              async::Future<void> work, PlaybackStatus done) {
  // Keeps the engine alive while the coroutine is suspended, as members are used after the await.
  const auto keep = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await work;
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a given generation, the tag is read after the work has ended: a play begun under 3
  // that finishes once load 4 has started is tagged 4.
  const std::int64_t tag = generation ? *generation : currentGeneration(handle);
  if (failure) {
    publish(handle, PlaybackStatus::failed, tag);
    std::rethrow_exception(failure);
  }
  publish(handle, done, tag);
}

async::Future<void> MixerOutputEngine::startLoad(const PlaybackHandle& handle, LoadOptions options,
                                                 std::int64_t generation, const LoadWork& work, PlaybackStatus done) {
  std::shared_ptr<MixerOutputPlayer> player;
  try {
    // Looked up before any state changes, so an unknown handle gets no generation entry and no
    // loading event, just a failed future.
    player = playerFor(handle);
  } catch (...) {
    return async::Future<void>::failed(std::current_exception());
  }
  // Stored before loading is published, so a listener that reacts at once already works against
  // the new generation.
  generations_[handle] = generation;
  publish(handle, PlaybackStatus::loading, generation);
  async::Future<void> started;
  try {
    // Replaces any completion the caller had put in the options.
    options.completion = completionOf(handle, generation);
    started = work(std::move(player), std::move(options));
  } catch (...) {
    // A throw from the player takes the same path as a failed future, so the loading event is
    // still followed by failed.
    started = async::Future<void>::failed(std::current_exception());
  }
  return reported(handle, generation, std::move(started), done);
}

namespace {

async::Task<void> loadUnlooped(std::shared_ptr<MixerOutputPlayer> player, LoadOptions options) {
  const async::Future<void> loaded = player->loadUrl(std::move(options));
  co_await loaded;
  // Looping is switched off only after the load succeeds, and loaded is published after both
  // steps; a channel set to loop must be set again after each load.
  co_await player->setLooping(false);
}

}  // namespace

async::Future<void> MixerOutputEngine::load(PlaybackHandle handle, LoadOptions options, std::int64_t generation) {
  return startLoad(handle, std::move(options), generation, loadUnlooped, PlaybackStatus::loaded);
}

async::Future<void> MixerOutputEngine::crossfade(PlaybackHandle handle, LoadOptions options, std::int64_t generation) {
  return startLoad(
      handle, std::move(options), generation,
      [](std::shared_ptr<MixerOutputPlayer> player, LoadOptions o) { return player->crossfadeToUrl(std::move(o)); },
      PlaybackStatus::playing);
}

async::Future<void> MixerOutputEngine::handoff(PlaybackHandle handle, LoadOptions options, std::int64_t generation) {
  return startLoad(
      handle, std::move(options), generation,
      [](std::shared_ptr<MixerOutputPlayer> player, LoadOptions o) { return player->handoffToUrl(std::move(o)); },
      PlaybackStatus::playing);
}

async::Future<void> MixerOutputEngine::play(PlaybackHandle handle) {
  // guarded runs the lambda before returning, so the captured references are not used later;
  // reported receives its own copy of the handle.
  return guarded([&] { return reported(handle, std::nullopt, playerFor(handle)->play(), PlaybackStatus::playing); });
}

async::Future<void> MixerOutputEngine::pause(PlaybackHandle handle) {
  return guarded([&] { return quiet(handle, playerFor(handle)->setPaused(true), PlaybackStatus::paused); });
}

async::Future<void> MixerOutputEngine::stop(PlaybackHandle handle) {
  return guarded([&] { return quiet(handle, playerFor(handle)->stop(), PlaybackStatus::stopping); });
}

// Unlike reported, a failure skips the publish and reaches the caller through the future alone.
async::Task<void> MixerOutputEngine::quiet(PlaybackHandle handle, async::Future<void> work, PlaybackStatus done) {
  const auto keep = shared_from_this();
  co_await work;
  publish(handle, done, currentGeneration(handle));
}

async::Future<void> MixerOutputEngine::seek(PlaybackHandle handle, Milliseconds position) {
  return guarded([&] { return playerFor(handle)->seekMilliseconds(position.count()); });
}

async::Future<void> MixerOutputEngine::setVolume(PlaybackHandle handle, double volume) {
  return guarded([&] { return playerFor(handle)->setVolume(volume); });
}

async::Future<void> MixerOutputEngine::fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume) {
  return guarded([&] { return playerFor(handle)->fadeToVolume(duration.count(), volume); });
}

async::Future<void> MixerOutputEngine::setLooping(PlaybackHandle handle, bool looping) {
  return guarded([&] { return playerFor(handle)->setLooping(looping); });
}

async::Future<AudioOutputEngine::Milliseconds> MixerOutputEngine::position(PlaybackHandle handle) {
  try {
    return async::Future<Milliseconds>::ready(Milliseconds(playerFor(handle)->getCurrentPositionMilliseconds()));
  } catch (...) {
    return async::Future<Milliseconds>::failed(std::current_exception());
  }
}

bool MixerOutputEngine::isPlaying(const PlaybackHandle& handle) const {
  // During disposal players_ may still hold players, so the flag is tested first; these queries
  // answer false where playerFor would throw.
  if (disposed_) return false;
  const auto it = players_.find(handle);
  return it != players_.end() && it->second->isPlaying();
}

bool MixerOutputEngine::isCompleted(const PlaybackHandle& handle) const {
  if (disposed_) return false;
  const auto it = players_.find(handle);
  return it != players_.end() && it->second->isCompleted();
}

async::Future<void> MixerOutputEngine::dispose() {
  if (disposed_) return async::Future<void>::ready();
  // Set before the first player is disposed of, so new operations are refused from here on. A
  // second dispose returns ready at once, without waiting for the first to finish.
  disposed_ = true;
  return disposeTask();
}

async::Task<void> MixerOutputEngine::disposeTask() {
  const auto keep = shared_from_this();
  // The handles are copied because disposeChannel erases from players_, which would invalidate the
  // iterator of a loop over the map itself.
  std::vector<PlaybackHandle> handles;
  for (const auto& [handle, player] : players_) handles.push_back(handle);
  for (const PlaybackHandle& handle : handles) co_await disposeChannel(handle);
  // Closed last, so events published while the players shut down still go out.
  events_.close();
}

}  // namespace zorva::audio
