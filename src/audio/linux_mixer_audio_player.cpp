/*
 * Turns an address into a sounding voice: the cache supplies a leased local file, the engine loads
 * it as a source, and playing the source yields a voice. A plain load empties the player first and
 * leaves the start to play, while a crossfade or hand-off fetches beside the sound still playing
 * and starts the new voice itself. The operations are coroutines that interleave wherever they
 * wait, so each load, crossfade and hand-off takes a serial at its start and compares it at its
 * checks. Clean-up works from the sets of owned voices and sources, so whatever is started or
 * loaded must be entered there before the next wait. The end of a voice arrives by engine notice
 * or by a polling timer, and both lead to completeVoice.
 */
#include "audio/linux_mixer_audio_player.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/output/location_transition.h"
#include "audio/output/mixer_runtime.h"
#include "core/error.h"

namespace zorva::audio {

namespace {

using Microseconds = PlaybackEngine::Microseconds;
using std::chrono::milliseconds;

// Holds stored volumes within 0 to 1: 1.3 becomes 1.0 and -0.2 becomes 0.0.
double clampVolume(double v) { return std::clamp(v, 0.0, 1.0); }

// Eases a ramp in and out, since the slope is zero at both ends: 0.25 gives 0.15625, 0.5 gives
// 0.5. It expects t between 0 and 1, so callers cap their progress at 1 first.
double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

#ifdef ZORVA_AUDIO_NO_DOWNLOADS
// A build without the HTTP exchange has no cache: every load fails with the missing-lease error.
std::shared_ptr<MixerAudioCache> defaultMixerAudioCache() { return nullptr; }
#else
std::shared_ptr<MixerAudioCache> defaultMixerAudioCache() {
  // Built on the first call and kept from then on, so players created at different times get the
  // same cache object.
  static const std::shared_ptr<MixerAudioCache> cache = std::make_shared<IoMixerAudioCache>();
  return cache;
}
#endif

// Returned by reference, so a function set here by other code is the very one handoffTask reads.
Slot<std::function<void()>>& handoffFetchedSlot() {
  static Slot<std::function<void()>> slot;
  return slot;
}

// The player must be owned by a shared_ptr, because its tasks call shared_from_this, which throws
// on an object without such an owner. A threshold of zero is accepted and sends every file that is
// not empty to disk streaming.
std::shared_ptr<NativeMixerAudioPlayer> NativeMixerAudioPlayer::create(Options options) {
  if (options.memoryThresholdBytes < 0) {
    throw ArgumentError("Must not be negative.", Value::map({{"name"_kw, Value("memoryThresholdBytes")},
                                                             {"value"_kw, Value(options.memoryThresholdBytes)}}));
  }
  return std::make_shared<NativeMixerAudioPlayer>(std::move(options));
}

// The default engine is read from its slot once, here; a later change of the slot does not reach
// this player. The cache may stay null, and then loads fail in loadSource.
NativeMixerAudioPlayer::NativeMixerAudioPlayer(Options options)
    : engine_(options.engine ? std::move(options.engine) : mixerEngineSlot().get()),
      cache_(options.cache ? std::move(options.cache) : defaultMixerAudioCache()),
      memoryThresholdBytes_(options.memoryThresholdBytes),
      endCheckInterval_(options.endCheckInterval) {}

// Checked only at the start of a task. A dispose that comes during a later wait is noticed through
// the raised load serial or, in playTask, through the missing source.
void NativeMixerAudioPlayer::requireNotDisposed() const {
  if (disposed_) throw StateError("LinuxMixerAudioPlayer has been disposed.");
}

// Whatever type the engine throws, callers see one LocalAudioFailure with the original text in it,
// so they can tell trouble with this device from trouble with a song's file.
async::Task<void> NativeMixerAudioPlayer::startOutput() {
  std::exception_ptr failure;
  try {
    co_await ensureMixerInitialized(engine_);
  } catch (...) {
    failure = std::current_exception();
  }
  // An engine that cannot start is this device's trouble, whatever is asked of it.
  if (failure)
    throw LocalAudioFailure(LocalAudioFailure::Part::output, "The sound output is unavailable: " + errorText(failure));
}

// Ramps measure from their starting time instead of counting steps, so a late timer makes one
// larger step and not a longer fade. The fraction is dropped: 20.9 ms reads as 20.
double NativeMixerAudioPlayer::elapsedMs(async::TimePoint since) const {
  // Whole milliseconds, as a stopwatch reads them.
  return static_cast<double>(std::chrono::duration_cast<milliseconds>(async::Loop::current().now() - since).count());
}

// ---- Loading ---------------------------------------------------------------------------------

async::Future<void> NativeMixerAudioPlayer::loadUrl(LoadOptions options) { return loadTask(std::move(options)); }

async::Task<void> NativeMixerAudioPlayer::loadTask(LoadOptions options) {
  // Holds the player until the coroutine ends, as the caller may drop its last reference during a
  // wait.
  const auto keep = shared_from_this();
  requireNotDisposed();
  const std::uint64_t serial = ++loadSerial_;
  co_await startOutput();
  if (serial != loadSerial_) co_return;
  // The old sound stops before the fetch begins, so a load is silent while its file arrives. A
  // serial that moves during this stop is noticed inside fetch.
  co_await stopCurrent();
  const std::optional<Loaded> loaded = co_await fetch(std::move(options.address), serial);
  if (!loaded) co_return;
  // Nothing waits from here to the end, so ownership, source, completion and watch change together
  // as the rest of the loop sees it. No voice exists yet, which is why the watch looks up
  // currentVoice_ when a notice comes and not now.
  own(*loaded);
  currentSource_ = loaded->source;
  onComplete_ = std::move(options.completion);
  watchSource(loaded->source, [](const NativeMixerAudioPlayer& p) { return p.currentVoice_; });
}

// Ends with a Loaded, with nothing, or with an exception. The caller must pass a Loaded to own
// before it waits again, or a clean-up running meanwhile would not find the source.
async::Task<std::optional<NativeMixerAudioPlayer::Loaded>> NativeMixerAudioPlayer::fetch(std::string address,
                                                                                         std::uint64_t serial) {
  Lease lease;
  // Without a cache the lease stays null; loadSource then throws, and that error goes to the
  // caller with no second try.
  if (cache_) lease = co_await resolve(address);
  if (serial != loadSerial_) {
    if (lease) co_await lease->release();
    co_return std::nullopt;
  }
  // The error is carried out of the handler because C++ forbids co_await inside a catch block, and
  // giving back the lease has to be awaited.
  std::exception_ptr failure;
  SoundSource source;
  bool unreadable = false;
  try {
    source = co_await loadSource(lease);
  } catch (const SoundFileUnreadable&) {
    failure = std::current_exception();
    unreadable = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Only SoundFileUnreadable earns a second fetch; other errors say nothing against the cached
  // copy. A superseded load does not download again.
  if (failure && unreadable && lease && serial == loadSerial_) {
    // A cached copy that cannot be read (cut short, overwritten) would fail every later load of
    // the address: it is removed and fetched once more. A second failure goes to the caller.
    co_await lease->release();
    // The lease is given back and dropped before the address is discarded, so this load has no
    // claim left on the copy being removed.
    lease.reset();
    cache_->discard(address);
    lease = co_await resolve(address);
    if (serial != loadSerial_) {
      co_await lease->release();
      co_return std::nullopt;
    }
    // Cleared so that a good second load is not reported with the first one's error.
    failure = nullptr;
    try {
      source = co_await loadSource(lease);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    if (lease) co_await lease->release();
    std::rethrow_exception(failure);
  }
  // The load worked but came too late. The source is not in ownedSources_ yet, so the newer
  // operation cannot see it and it must be disposed here.
  if (serial != loadSerial_) {
    co_await disposeAndRelease(source, lease);
    co_return std::nullopt;
  }
  co_return Loaded{source, lease};
}

async::Task<NativeMixerAudioPlayer::Lease> NativeMixerAudioPlayer::resolve(std::string address) {
  std::exception_ptr failure;
  try {
    co_return co_await cache_->resolve(std::move(address));
  } catch (...) {
    failure = std::current_exception();
  }
  // A cache that cannot write (a full disk, a folder it may not use) fails every song alike.
  try {
    // Thrown again only to sort it by type: a file_system error becomes a LocalAudioFailure of the
    // cache, while other cache errors and other exception types go on unchanged.
    std::rethrow_exception(failure);
  } catch (const MixerAudioCacheError& e) {
    if (e.kind() == MixerAudioCacheError::Kind::file_system)
      throw LocalAudioFailure(LocalAudioFailure::Part::cache, e.what());
    throw;
  }
}

async::Task<SoundSource> NativeMixerAudioPlayer::loadSource(Lease lease) {
  // The mixer reads local files only; the cache is the one way an address becomes one.
  if (!lease) throw StateError("The mixer loads no network addresses, and no cached file was found for this one.");
  // The limit itself still counts as small: with the default threshold, 524288 bytes go to memory
  // and 524289 are streamed from disk.
  const SourceLoadMode mode = lease->length() <= memoryThresholdBytes_ ? SourceLoadMode::memory : SourceLoadMode::disk;
  co_return co_await engine_->loadFile(lease->path().string(), mode);
}

// Both containers must be filled together; disposeSourceAndRelease looks up the lease by source
// and empties both.
void NativeMixerAudioPlayer::own(const Loaded& loaded) {
  ownedSources_.insert(loaded.source);
  leases_[loaded.source] = loaded.lease;
}

// The callback holds the player weakly, because the player keeps the subscription and a strong
// reference would keep the player alive through its own member. The voice function is asked at
// each notice, so the answer may change after the watch began. The end of another voice of this
// source only removes it from ownedVoices_.
void NativeMixerAudioPlayer::watchSource(SoundSource source, WatchedVoice voice) {
  std::weak_ptr<NativeMixerAudioPlayer> weak = weak_from_this();
  soundEvents_ = engine_->sourceEvents(source).listen([weak, voice](const SourceEvent& e) {
    const std::shared_ptr<NativeMixerAudioPlayer> self = weak.lock();
    if (!self) return;
    // Whichever voice of the source ended is no longer one to fade or stop.
    self->ownedVoices_.erase(e.voice);
    const std::optional<VoiceHandle> watched = voice(*self);
    if (watched && e.voice == *watched) self->completeVoice(*watched, self->onComplete_);
  });
}

// ---- Playing ---------------------------------------------------------------------------------

async::Future<void> NativeMixerAudioPlayer::play() { return playTask(); }

async::Task<void> NativeMixerAudioPlayer::playTask() {
  const auto keep = shared_from_this();
  requireNotDisposed();
  completed_ = false;
  co_await startOutput();
  // Nothing was loaded, or a stop or dispose cleared the source while the engine was starting.
  if (!currentSource_) co_return;
  if (!currentVoice_) {
    // A position chosen before playing makes the voice start paused, move there and only then
    // sound, so the beginning of the file is not heard first. Taking the value out of
    // pendingStart_ makes it serve one start only.
    const std::optional<Microseconds> pending = std::exchange(pendingStart_, std::nullopt);
    const VoiceHandle voice = engine_->play(*currentSource_, volume_, looping_, pending.has_value());
    currentVoice_ = voice;
    ownedVoices_.insert(voice);
    if (pending) {
      engine_->seek(voice, *pending);
      engine_->setPause(voice, false);
    }
  } else {
    engine_->setPause(*currentVoice_, false);
  }
  watchForUnendedVoice();
}

// Without a current voice the request is dropped, not remembered: a pause asked before play does
// not hold back that play.
async::Future<void> NativeMixerAudioPlayer::setPaused(bool paused) {
  if (currentVoice_) {
    engine_->setPause(*currentVoice_, paused);
    // A paused voice does not move towards its end: the watch would only wake the app each second.
    if (paused) {
      stopEndWatch();
    } else {
      watchForUnendedVoice();
    }
  }
  return async::Future<void>::ready();
}

async::Future<void> NativeMixerAudioPlayer::stop() {
  // Raised in the call itself, ahead of the task, so operations already waiting are outdated from
  // this moment.
  ++loadSerial_;
  return stopTask();
}

async::Task<void> NativeMixerAudioPlayer::stopTask() {
  const auto keep = shared_from_this();
  co_await stopCurrent();
}

// Negative positions become 0. With a source but no voice, before the first play or after the song
// ended, the position is kept for the next play; with neither it is dropped.
async::Future<void> NativeMixerAudioPlayer::seekMilliseconds(std::int64_t ms) {
  const Microseconds position = milliseconds(std::max<std::int64_t>(ms, 0));
  if (currentVoice_) {
    engine_->seek(*currentVoice_, position);
  } else if (currentSource_) {
    pendingStart_ = position;
  }
  return async::Future<void>::ready();
}

// Raising the volume serial ends a running fadeToVolume or crossfade ramp. The crossfade then
// drops its old voice at once and leaves the volume set here in place.
async::Future<void> NativeMixerAudioPlayer::setVolume(double volume) {
  ++volumeSerial_;
  volume_ = clampVolume(volume);
  if (currentVoice_) engine_->setVolume(*currentVoice_, volume_);
  return async::Future<void>::ready();
}

// Kept for the next voice that play starts as well as applied to the current one.
async::Future<void> NativeMixerAudioPlayer::setLooping(bool looping) {
  looping_ = looping;
  if (currentVoice_) engine_->setLooping(*currentVoice_, looping);
  return async::Future<void>::ready();
}

// Before play this reports the waiting start position; after the voice ended, with no new seek, it
// reports 0. Microseconds are cut to whole milliseconds, so 1999 reads as 1.
std::int64_t NativeMixerAudioPlayer::getCurrentPositionMilliseconds() const {
  if (currentVoice_) {
    return std::chrono::duration_cast<milliseconds>(engine_->position(*currentVoice_)).count();
  }
  return pendingStart_ ? std::chrono::duration_cast<milliseconds>(*pendingStart_).count() : 0;
}

// Ownership is tested before the engine is asked, so isPaused is not called for a voice whose end
// was already noticed.
bool NativeMixerAudioPlayer::isPlaying() const {
  // A voice that ran out while a newer change fetched its file is no longer owned, though still
  // current: its end was not the song's to report, but it plays no more.
  return currentVoice_ && ownedVoices_.contains(*currentVoice_) && !engine_->isPaused(*currentVoice_);
}

async::Future<void> NativeMixerAudioPlayer::dispose() {
  // A second call returns at once, even while the first is still stopping voices.
  if (disposed_) return async::Future<void>::ready();
  disposed_ = true;
  ++loadSerial_;
  return stopTask();
}

// ---- Stopping and disposing ------------------------------------------------------------------

async::Task<void> NativeMixerAudioPlayer::stopCurrent() {
  // The sets are copied and the fields cleared before the first wait. An operation that runs
  // during the waits finds an empty player, and the loops below touch only the copied handles, not
  // what it has added. The leases stay in leases_ until disposeSourceAndRelease takes each one
  // out.
  const std::vector<VoiceHandle> voices(ownedVoices_.begin(), ownedVoices_.end());
  const std::vector<SoundSource> sources(ownedSources_.begin(), ownedSources_.end());
  stopEndWatch();
  currentVoice_.reset();
  currentSource_.reset();
  onComplete_ = nullptr;
  pendingStart_.reset();
  ownedVoices_.clear();
  ownedSources_.clear();
  for (const VoiceHandle voice : voices) co_await engine_->stop(voice);
  soundEvents_.cancel();
  completed_ = false;
  // Sources go after the voices that play from them have been stopped.
  for (const SoundSource source : sources) co_await disposeSourceAndRelease(source);
}

async::Task<void> NativeMixerAudioPlayer::stopOwnedExcept(std::optional<VoiceHandle> voice,
                                                          std::optional<SoundSource> source) {
  // Handles are gathered first because the sets change during the loops and the waits below. An
  // empty argument differs from every handle, so then nothing is spared. Example: a crossfade from
  // A to B is overtaken by a change to C; B is the current pair by then, so the leftover A goes
  // before C is fetched.
  std::vector<VoiceHandle> voices;
  for (const VoiceHandle v : ownedVoices_) {
    if (v != voice) voices.push_back(v);
  }
  std::vector<SoundSource> sources;
  for (const SoundSource s : ownedSources_) {
    if (s != source) sources.push_back(s);
  }
  for (const VoiceHandle v : voices) {
    // Removed before the wait, so a fade still running on this voice ends at its next step.
    ownedVoices_.erase(v);
    co_await engine_->stop(v);
  }
  for (const SoundSource s : sources) co_await disposeSourceAndRelease(s);
}

async::Task<void> NativeMixerAudioPlayer::disposeSourceAndRelease(SoundSource source) {
  // Source and lease leave the containers before the wait, so a clean-up that starts meanwhile
  // does not collect them again.
  ownedSources_.erase(source);
  Lease lease;
  if (const auto it = leases_.find(source); it != leases_.end()) {
    lease = std::move(it->second);
    leases_.erase(it);
  }
  co_await disposeAndRelease(source, std::move(lease));
}

async::Task<void> NativeMixerAudioPlayer::disposeAndRelease(SoundSource source, Lease lease) {
  // The engine's error is held back until the lease is returned. Should the release throw too, its
  // error is the one that leaves.
  std::exception_ptr failure;
  try {
    co_await engine_->disposeSource(source);
  } catch (...) {
    failure = std::current_exception();
  }
  // The lease goes back also when the engine failed to let go of the source.
  if (lease) co_await lease->release();
  if (failure) std::rethrow_exception(failure);
}

// The source must already be owned, as the failure path finds its lease through leases_. On
// success nothing waits between starting the voice and entering it in ownedVoices_.
async::Task<VoiceHandle> NativeMixerAudioPlayer::startVoice(Loaded loaded, bool looping, double volume, bool paused) {
  std::exception_ptr failure;
  VoiceHandle voice;
  try {
    voice = engine_->play(loaded.source, volume, looping, paused);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await disposeSourceAndRelease(loaded.source);
    std::rethrow_exception(failure);
  }
  ownedVoices_.insert(voice);
  co_return voice;
}

// ---- Volume ramps ----------------------------------------------------------------------------

async::Future<void> NativeMixerAudioPlayer::fadeToVolume(std::int64_t durationMs, double volume) {
  return fadeTask(durationMs, volume);
}

async::Task<void> NativeMixerAudioPlayer::fadeTask(std::int64_t durationMs, double volume) {
  const auto keep = shared_from_this();
  const double target = clampVolume(volume);
  // A fade that replaces another starts from the level reached so far, because volume_ follows
  // every step. Example: from 1.0 to 0.0 over 400 ms, after 100 ms t is 0.25 and the volume
  // 0.84375.
  const double start = volume_;
  const std::uint64_t serial = ++volumeSerial_;
  const async::TimePoint began = async::Loop::current().now();
  // At least 1 ms, so a zero or negative duration does not divide by zero and reaches its target
  // on an early step.
  const double length = static_cast<double>(std::max<std::int64_t>(durationMs, 1));
  while (serial == volumeSerial_) {
    const double t = std::min(1.0, elapsedMs(began) / length);
    volume_ = clampVolume(start + (target - start) * smoothstep(t));
    // The ramp goes on without a voice too, so a later play picks up the faded volume.
    if (currentVoice_) engine_->setVolume(*currentVoice_, volume_);
    if (t >= 1.0) break;
    co_await async::delay(kRampStep);
    if (disposed_ || serial != volumeSerial_) break;
  }
}

// Ramps one given voice and leaves volume_ alone, which the caller sets afterwards. It obeys the
// load serial, not the volume serial. Without a voice it returns at once, so a hand-off from
// silence has no fade-out to wait for.
async::Task<void> NativeMixerAudioPlayer::fadeHandle(std::optional<VoiceHandle> voice, std::int64_t durationMs,
                                                     std::uint64_t serial, double from, double to) {
  if (!voice) co_return;
  const async::TimePoint began = async::Loop::current().now();
  const double length = static_cast<double>(std::max<std::int64_t>(durationMs, 1));
  // A voice that ran out ends its fade: the rest would be silence that the next song waits for.
  while (serial == loadSerial_ && ownedVoices_.contains(*voice)) {
    const double t = std::min(1.0, elapsedMs(began) / length);
    engine_->setVolume(*voice, from + (to - from) * smoothstep(t));
    if (t >= 1.0) break;
    co_await async::delay(kRampStep);
  }
}

// ---- Crossfade and hand-off ------------------------------------------------------------------

async::Task<std::optional<NativeMixerAudioPlayer::Change>> NativeMixerAudioPlayer::beginChange(std::string address,
                                                                                               std::uint64_t serial) {
  co_await startOutput();
  if (serial != loadSerial_) co_return std::nullopt;
  Change change;
  // The current pair is noted, then spared by stopOwnedExcept, so the old song plays on while the
  // new file is fetched. If the fetch fails, the current source and voice have not been replaced.
  change.oldVolume = volume_;
  change.oldSource = currentSource_;
  change.oldVoice = currentVoice_;
  co_await stopOwnedExcept(change.oldVoice, change.oldSource);
  if (serial != loadSerial_) co_return std::nullopt;
  std::optional<Loaded> loaded = co_await fetch(std::move(address), serial);
  if (!loaded) co_return std::nullopt;
  own(*loaded);
  change.loaded = *loaded;
  co_return change;
}

async::Future<void> NativeMixerAudioPlayer::crossfadeToUrl(LoadOptions options) {
  return crossfadeTask(std::move(options));
}

async::Task<void> NativeMixerAudioPlayer::crossfadeTask(LoadOptions options) {
  const auto keep = shared_from_this();
  requireNotDisposed();
  const std::uint64_t serial = ++loadSerial_;
  const std::optional<Change> change = co_await beginChange(std::move(options.address), serial);
  if (!change) co_return;
  const std::optional<SoundSource> oldSource = change->oldSource;
  const std::optional<VoiceHandle> oldVoice = change->oldVoice;
  const std::optional<Loaded> loaded = change->loaded;
  const VoiceHandle voice = co_await startVoice(*loaded, options.looping, 0.0, false);

  // Read again and not taken from the change, since the volume may have moved during the fetch;
  // the ramp must begin at the present level.
  const double oldVolume = volume_;
  watchSource(loaded->source, [](const NativeMixerAudioPlayer& p) { return p.currentVoice_; });
  currentSource_ = loaded->source;
  currentVoice_ = voice;
  // The incoming voice is a new file playing, not the end of the one before.
  completed_ = false;
  onComplete_ = std::move(options.completion);
  pendingStart_.reset();
  looping_ = options.looping;
  watchForUnendedVoice();

  // Remembered but not raised, so any later volume call shows as a difference and ends the ramp.
  const std::uint64_t volumeSerial = volumeSerial_;
  const async::TimePoint began = async::Loop::current().now();
  const double length = static_cast<double>(std::max<std::int64_t>(options.fade.count(), 1));
  bool finished = false;
  while (true) {
    // Returning without clean-up is enough: both voices and sources are still in the owned sets,
    // where the newer operation finds them.
    if (serial != loadSerial_) co_return;
    // The new voice ended before the ramp did: the old one goes too (below).
    if (currentVoice_ != voice) break;
    if (volumeSerial != volumeSerial_) break;
    const double t = std::min(1.0, elapsedMs(began) / length);
    // An equal-power curve: the squares of cosine and sine add up to 1, which avoids a dip in
    // loudness midway. At t = 0.5 both factors are about 0.707, where a linear fade would have 0.5
    // each.
    const double theta = t * M_PI / 2.0;
    if (oldVoice) engine_->setVolume(*oldVoice, std::cos(theta) * oldVolume);
    engine_->setVolume(voice, std::sin(theta) * options.volume);
    if (t >= 1.0) {
      finished = true;
      break;
    }
    co_await async::delay(kRampStep);
  }
  if (serial != loadSerial_) co_return;
  if (oldVoice) {
    co_await engine_->stop(*oldVoice);
    ownedVoices_.erase(*oldVoice);
  }
  if (oldSource) co_await disposeSourceAndRelease(*oldSource);
  // Only a completed ramp sets the final volume; after a volume call cut it short, that call's
  // value must stand.
  if (finished && currentVoice_ == voice) volume_ = clampVolume(options.volume);
}

async::Future<void> NativeMixerAudioPlayer::handoffToUrl(LoadOptions options) {
  return handoffTask(std::move(options));
}

async::Task<void> NativeMixerAudioPlayer::handoffTask(LoadOptions options) {
  const auto keep = shared_from_this();
  requireNotDisposed();
  // Taken before any wait, so the time for starting the engine, fetching and fading out all counts
  // towards the start position.
  const async::TimePoint asked = async::Loop::current().now();
  const std::uint64_t serial = ++loadSerial_;
  const std::optional<Change> change = co_await beginChange(std::move(options.address), serial);
  if (!change) co_return;
  if (const std::function<void()>& fetched = handoffFetchedSlot().get()) fetched();
  const double oldVolume = change->oldVolume;
  const std::optional<SoundSource> oldSource = change->oldSource;
  const std::optional<VoiceHandle> oldVoice = change->oldVoice;
  const std::optional<Loaded> loaded = change->loaded;

  // Read once, so the choice made for the fade-out also holds for the fade-in.
  const bool transition = locationTransitionPending();
  if (transition) beginLocationTransitionFirstHalf();
  const std::int64_t fade = std::max<std::int64_t>(options.fade.count(), 1);
  co_await fadeHandle(oldVoice, fade, serial, oldVolume, 0.0);
  if (serial != loadSerial_) co_return;

  // Started silent and paused, so nothing sounds before the seek below.
  const VoiceHandle incoming = co_await startVoice(*loaded, options.looping, 0.0, true);
  engine_->setVolume(incoming, 0.0);
  // The song moved on while its file was fetched and the old one faded: it starts where it is now.
  const std::int64_t start = options.start.count() + static_cast<std::int64_t>(elapsedMs(asked));
  if (start > 0) engine_->seek(incoming, milliseconds(start));
  engine_->setPause(incoming, false);
  engine_->setVolume(incoming, 0.0);

  // This watch follows the incoming voice itself, also once another voice of its file is current;
  // a later load, stop or dispose ends it.
  watchSource(loaded->source, [incoming, serial](const NativeMixerAudioPlayer& p) -> std::optional<VoiceHandle> {
    // A notice that arrives after a newer operation began must not complete on that one's behalf;
    // the ended voice still leaves ownedVoices_.
    if (serial != p.loadSerial_) return std::nullopt;
    return incoming;
  });
  currentSource_ = loaded->source;
  currentVoice_ = incoming;
  completed_ = false;
  onComplete_ = std::move(options.completion);
  pendingStart_.reset();
  looping_ = options.looping;
  volume_ = 0.0;
  watchForUnendedVoice();

  if (transition) beginLocationTransitionSecondHalf();
  co_await fadeHandle(incoming, fade, serial, 0.0, options.volume);

  if (serial != loadSerial_) co_return;
  // Also when the incoming voice ended during its fade: the silent old one must not linger.
  if (currentVoice_ == incoming) volume_ = clampVolume(options.volume);
  if (oldVoice) {
    co_await engine_->stop(*oldVoice);
    ownedVoices_.erase(*oldVoice);
  }
  // If both loads have the same source handle, disposing the old one would take away the file now
  // playing.
  if (oldSource && *oldSource != loaded->source) co_await disposeSourceAndRelease(*oldSource);
}

// ---- End of a voice --------------------------------------------------------------------------

void NativeMixerAudioPlayer::watchForUnendedVoice() {
  // A running timer is kept, so repeated plays neither stack timers nor push the next check back.
  if (endCheck_.is_active()) return;
  std::weak_ptr<NativeMixerAudioPlayer> weak = weak_from_this();
  endCheck_ = async::Timer::periodic(endCheckInterval_, [weak] {
    if (const std::shared_ptr<NativeMixerAudioPlayer> self = weak.lock()) self->checkPastEnd();
  });
}

void NativeMixerAudioPlayer::stopEndWatch() { endCheck_.cancel(); }

void NativeMixerAudioPlayer::checkPastEnd() {
  // With no voice, no source or nobody to tell, the timer ends itself; the next play starts it
  // again.
  if (!currentVoice_ || !currentSource_ || !onComplete_) {
    stopEndWatch();
    return;
  }
  // The timer keeps running while looping, so switching looping off brings the check back without
  // a new start.
  if (looping_) return;
  Microseconds length{0};
  Microseconds position{0};
  try {
    length = engine_->length(*currentSource_);
    position = engine_->position(*currentVoice_);
  } catch (const PlaybackEngineNotInitialized&) {
    // An engine that is not running gives no position; the next tick tries again.
    return;
  }
  // Strictly more than a second past the end: a voice that released itself is reported by the
  // engine; this catches one that stays, silent, at its end.
  if (length > Microseconds{0} && position - length > std::chrono::seconds(1)) {
    // Copied because completeVoice empties currentVoice_ and the completion may start another
    // sound; the stop must reach the old voice.
    const VoiceHandle voice = *currentVoice_;
    completeVoice(voice, onComplete_);
    engine_->stop(voice);
  }
}

// The completion is taken by value, as it may call stop or load, which clear onComplete_ while it
// runs. It is called last, when the state already shows the end. The source stays owned, so the
// song can be played again without a new load.
void NativeMixerAudioPlayer::completeVoice(VoiceHandle voice, Completion onComplete) {
  completed_ = true;
  if (currentVoice_ == voice) currentVoice_.reset();
  ownedVoices_.erase(voice);
  stopEndWatch();
  if (onComplete) onComplete();
}

}  // namespace zorva::audio
