/*
 * Stands between the channels and the playback engine, and keeps sound on a usable output route. A
 * load, crossfade or hand-off raises the channel's generation; engine events pass only with the
 * current one, and completions that arrive during an interruption or lifecycle hold are kept back
 * and sent later. A caller's route choice raises routeEpoch_, while reactions to device and
 * lifecycle events run one after another through chain_ and give up their route change once the
 * epoch has moved. Binding, preferred key and interrupted flag live in one snapshot that is
 * replaced and published as a whole.
 */
#include "audio/output/audio_output_runtime.h"

#include <algorithm>

#include "audio/contracts/audio_error.h"
#include "audio/lifecycle/audio_recovery.h"
#include "audio/time_limit.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::audio {

namespace {

constexpr const char* kDisposed = "AudioOutputRuntime has been disposed.";
constexpr const char* kUnlistedRoute = "The platform is playing a route Zorva does not list.";

template <class T, class F>
async::Future<T> guarded(F&& f) {
  // Turns a direct throw, such as the StateError of requireLive, into a failed future, so callers
  // meet failures in one form. The callable runs before this returns, which is why the callers may
  // capture their parameters by reference.
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return async::Future<T>::failed(std::current_exception());
  }
}

void print(const std::string& head, const std::exception_ptr& error) { log::write(head + errorText(error)); }

// The member name alone: "removed" of AudioTopologyKind.removed.
std::string memberName(AudioTopologyKind kind) {
  const std::string text = toString(kind);
  // Without a dot, find returns npos, and npos + 1 wraps to 0, so the whole text is kept.
  return text.substr(text.find('.') + 1);
}

AudioTargetRef findKey(const std::vector<AudioTargetRef>& targets, const std::string& key) {
  const auto it =
      std::find_if(targets.begin(), targets.end(), [&](const AudioTargetRef& t) { return t->key() == key; });
  return it == targets.end() ? nullptr : *it;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

async::Task<void> runAfter(async::Future<void> previous, std::function<async::Future<void>()> work,
                           std::string failureHead) {
  co_await previous;  // never fails: each link catches its own failure
  std::exception_ptr failure;
  // Covers both a throw while `work` starts and a failure of the future it returns. The failure
  // ends here as a log line, so links queued behind this one still run.
  try {
    co_await work();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) print(failureHead, failure);
}

}  // namespace

std::shared_ptr<AudioOutputRuntime> AudioOutputRuntime::create(Parts parts) {
  auto runtime = std::make_shared<AudioOutputRuntime>(std::move(parts));
  // The runtime owns these subscriptions, so listeners holding it strongly would keep it alive for
  // as long as they are subscribed. They are set up here and not in the constructor because a weak
  // pointer needs the shared owner to exist first.
  std::weak_ptr<AudioOutputRuntime> weak = runtime;
  runtime->eventsSubscription_ = runtime->parts_.engine->events().listen([weak](const PlaybackEvent& event) {
    if (auto self = weak.lock()) self->onEngineEvent(event);
  });
  runtime->interruptionsSubscription_ =
      runtime->parts_.sessionOwner->interruptions().listen([weak](const AudioSessionInterruption& interruption) {
        if (auto self = weak.lock()) self->onInterruption(interruption);
      });
  // The lifecycle source is optional. Without it no hold, restore or abandon takes place.
  if (runtime->parts_.lifecycle.valid()) {
    runtime->lifecycleSubscription_ = runtime->parts_.lifecycle.listen([weak](const AudioLifecycleEvent& event) {
      if (auto self = weak.lock()) self->onLifecycle(event);
    });
  }
  runtime->topologySubscription_ =
      runtime->parts_.catalog->topologyEvents().listen([weak](const AudioTopologyEvent& event) {
        if (auto self = weak.lock()) self->onTopology(event);
      });
  return runtime;
}

AudioOutputRuntime::AudioOutputRuntime(Parts parts) : parts_(std::move(parts)) {}

void AudioOutputRuntime::requireLive() const {
  if (disposed_) throw StateError(kDisposed);
}

std::int64_t AudioOutputRuntime::nextChannelGeneration(const PlaybackHandle& handle) {
  requireLive();
  std::int64_t* generation = channelGenerations_.find(handle);
  if (generation == nullptr) throw StateError("Playback handle is unknown or expired: " + handle.id);
  // Generations start at 0, so the first load runs as 1. If a second load makes it 2, a late
  // completion of 1 no longer matches in onEngineEvent. The new number also differs from the ones
  // recorded by a hold or interruption, so the new source's events are not kept back.
  return ++*generation;
}

void AudioOutputRuntime::publish(OutputRuntimeSnapshot snapshot) {
  if (disposed_) return;
  // Stored before it is sent, so a listener that reads the runtime's state sees the same snapshot
  // it was given.
  snapshot_ = snapshot;
  snapshots_.add(std::move(snapshot));
}

void AudioOutputRuntime::publishInterrupted(bool interrupted) {
  if (snapshot_.interrupted == interrupted) return;
  OutputRuntimeSnapshot next = snapshot_;
  next.interrupted = interrupted;
  publish(std::move(next));
}

std::optional<std::string> AudioOutputRuntime::boundKey() const {
  if (!snapshot_.binding) return std::nullopt;
  return snapshot_.binding->selection().targetKey;
}

// --- playback ----------------------------------------------------------------------------------

async::Future<PlaybackHandle> AudioOutputRuntime::createChannel(std::string name) {
  return createChannelTask(std::move(name));
}

async::Task<PlaybackHandle> AudioOutputRuntime::createChannelTask(std::string name) {
  const auto self = shared_from_this();
  requireLive();
  co_await parts_.sessionOwner->declareNeeds(AudioSessionNeeds{true, std::nullopt});
  // The runtime may have been disposed during the wait, so this is checked again after each one.
  // The generation entry is added last, which leaves no trace of a channel that failed on the way.
  requireLive();
  PlaybackHandle handle = co_await parts_.engine->createChannel(std::move(name));
  requireLive();
  channelGenerations_.set(handle, 0);
  co_return handle;
}

async::Future<void> AudioOutputRuntime::disposeChannel(PlaybackHandle handle) {
  // Disposing the runtime disposes the whole engine, so there is no single channel left to
  // release.
  if (disposed_) return async::Future<void>::ready();
  return disposeChannelTask(std::move(handle));
}

async::Task<void> AudioOutputRuntime::disposeChannelTask(PlaybackHandle handle) {
  const auto self = shared_from_this();
  // The failure is held back until the channel's records are erased, then rethrown. The handle is
  // therefore unknown afterwards even if the engine failed: its late events are dropped and a new
  // load on it throws.
  std::exception_ptr failure;
  try {
    co_await parts_.engine->disposeChannel(handle);
  } catch (...) {
    failure = std::current_exception();
  }
  channelGenerations_.erase(handle);
  interruptedGenerations_.erase(handle);
  heldGenerations_.erase(handle);
  droppedCompletions_.erase(handle);
  desiredVolumes_.erase(handle);
  if (failure) std::rethrow_exception(failure);
}

async::Future<void> AudioOutputRuntime::load(PlaybackHandle handle, LoadOptions options) {
  return guarded<void>([&] {
    const std::int64_t generation = nextChannelGeneration(handle);
    return parts_.engine->load(handle, std::move(options), generation);
  });
}

async::Future<void> AudioOutputRuntime::play(PlaybackHandle handle) {
  return guarded<void>([&] {
    requireLive();
    return parts_.engine->play(handle);
  });
}

async::Future<void> AudioOutputRuntime::pause(PlaybackHandle handle) {
  return guarded<void>([&] {
    requireLive();
    return parts_.engine->pause(handle);
  });
}

async::Future<void> AudioOutputRuntime::stop(PlaybackHandle handle) {
  return guarded<void>([&] {
    requireLive();
    return parts_.engine->stop(handle);
  });
}

async::Future<void> AudioOutputRuntime::seek(PlaybackHandle handle, Milliseconds position) {
  return guarded<void>([&] {
    requireLive();
    return parts_.engine->seek(handle, position);
  });
}

async::Future<void> AudioOutputRuntime::setLooping(PlaybackHandle handle, bool looping) {
  return guarded<void>([&] {
    requireLive();
    return parts_.engine->setLooping(handle, looping);
  });
}

async::Future<AudioOutputRuntime::Milliseconds> AudioOutputRuntime::position(PlaybackHandle handle) {
  return guarded<Milliseconds>([&] {
    requireLive();
    return parts_.engine->position(handle);
  });
}

async::Future<void> AudioOutputRuntime::setVolume(PlaybackHandle handle, double volume) {
  return guarded<void>([&] {
    requireLive();
    // Only a known channel's volume is remembered. An entry written after disposeChannel would
    // stay in the map, and each lifecycle restore would apply it to a dead handle. The engine
    // still gets the call.
    if (channelGenerations_.find(handle) != nullptr) desiredVolumes_.set(handle, volume);
    return parts_.engine->setVolume(handle, volume);
  });
}

async::Future<void> AudioOutputRuntime::fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume) {
  return guarded<void>([&] {
    requireLive();
    // The end level is remembered, not the level reached so far: if a restore comes in the middle
    // of a fade to 0.2, it sets 0.2.
    if (channelGenerations_.find(handle) != nullptr) desiredVolumes_.set(handle, volume);
    return parts_.engine->fadeVolume(handle, duration, volume);
  });
}

async::Future<void> AudioOutputRuntime::crossfade(PlaybackHandle handle, LoadOptions options) {
  return guarded<void>([&] {
    const std::int64_t generation = nextChannelGeneration(handle);
    // No check for a known handle is needed, because nextChannelGeneration has already thrown for
    // an unknown one.
    desiredVolumes_.set(handle, options.volume);
    return parts_.engine->crossfade(handle, std::move(options), generation);
  });
}

async::Future<void> AudioOutputRuntime::handoff(PlaybackHandle handle, LoadOptions options) {
  return guarded<void>([&] {
    const std::int64_t generation = nextChannelGeneration(handle);
    desiredVolumes_.set(handle, options.volume);
    return parts_.engine->handoff(handle, std::move(options), generation);
  });
}

bool AudioOutputRuntime::isPlaying(const PlaybackHandle& handle) const {
  return !disposed_ && parts_.engine->isPlaying(handle);
}

bool AudioOutputRuntime::isCompleted(const PlaybackHandle& handle) const {
  return !disposed_ && parts_.engine->isCompleted(handle);
}

void AudioOutputRuntime::onEngineEvent(const PlaybackEvent& event) {
  if (disposed_) return;
  const std::int64_t* generation = channelGenerations_.find(event.handle);
  // Drops events of disposed channels and of sources that have since been replaced.
  if (generation == nullptr || *generation != event.generation) return;
  const std::int64_t* interrupted = interruptedGenerations_.find(event.handle);
  const std::int64_t* held = heldGenerations_.find(event.handle);
  // While this generation is held or interrupted, its events do not go out. Only a completion is
  // remembered, for emitDroppedCompletions; other statuses are lost.
  if ((interrupted && *interrupted == event.generation) || (held && *held == event.generation)) {
    if (event.status == PlaybackStatus::completed) droppedCompletions_.set(event.handle, event.generation);
    return;
  }
  if (!events_.is_closed()) events_.add(event);
}

void AudioOutputRuntime::emitDroppedCompletions() {
  for (const auto& [handle, generation] : droppedCompletions_.entries()) {
    const std::int64_t* interrupted = interruptedGenerations_.find(handle);
    const std::int64_t* held = heldGenerations_.find(handle);
    // An interruption and a hold can overlap. When one ends while the other still covers this
    // generation, the completion stays stored until the second one ends too.
    if ((interrupted && *interrupted == generation) || (held && *held == generation)) continue;
    // Erased before it is sent, so a listener that leads back into this method does not cause the
    // same completion to be sent twice. A listener may also dispose the runtime, hence the check
    // that follows.
    droppedCompletions_.erase(handle);
    if (disposed_) return;
    const std::int64_t* current = channelGenerations_.find(handle);
    // The completion may be out of date by now: a newer load has another generation, and a song
    // started again is no longer completed in the engine.
    if (current && *current == generation && parts_.engine->isCompleted(handle) && !events_.is_closed()) {
      events_.add(PlaybackEvent{handle, PlaybackStatus::completed, generation});
    }
  }
}

// --- routes ------------------------------------------------------------------------------------

async::Future<std::vector<AudioTargetRef>> AudioOutputRuntime::listTargets(bool includeAll) {
  return guarded<std::vector<AudioTargetRef>>([&] {
    requireLive();
    return parts_.catalog->listDevices(AudioRole::output, includeAll);
  });
}

void AudioOutputRuntime::setPreferredTargetKey(std::optional<std::string> key) {
  requireLive();
  // Blanks around the key do not count, and a key of blanks alone clears the preference. " usb "
  // and "usb" are the same key, so setting one after the other publishes nothing. This stores the
  // wish; it does not select a route.
  if (key) {
    key = text::trim(*key);
    if (key->empty()) key.reset();
  }
  if (key == snapshot_.preferredTargetKey) return;
  OutputRuntimeSnapshot next = snapshot_;
  next.preferredTargetKey = std::move(key);
  publish(std::move(next));
}

async::Task<AudioBindingRef> AudioOutputRuntime::selectTask(AudioTargetRef target) {
  const auto self = shared_from_this();
  requireLive();
  if (target->role() != AudioRole::output) {
    throw ArgumentError("Must support audio output.", Value::map({{"name"_kw, Value("target")}}));
  }
  // Names the operation and also tells which selection is the newest.
  const std::int64_t serial = ++selectionSerial_;
  AudioBindingRef binding = co_await parts_.routeController->select(target, "output-" + std::to_string(serial), serial);
  // With selections 1 and 2 under way, a late result of 1 finds the serial at 2 and is not
  // published, so it cannot replace the newer binding. Its own caller still receives it.
  if (binding && binding->isUsable() && serial == selectionSerial_) {
    OutputRuntimeSnapshot next = snapshot_;
    next.binding = binding;
    publish(std::move(next));
  }
  co_return binding;
}

async::Future<AudioBindingRef> AudioOutputRuntime::selectWithinLimit(AudioTargetRef target) {
  return withinLimit<AudioBindingRef>(selectTask(std::move(target)), kSelectionLimit);
}

async::Task<std::optional<AudioBindingRef>> AudioOutputRuntime::tryTarget(AudioTargetRef target,
                                                                          std::string failureHead) {
  const auto self = shared_from_this();
  // The result has two levels. An empty optional tells the caller to fall back to the system
  // default; a filled one is final, even if the binding in it is null. For the system default
  // itself the answer is always final, so a failed default is not tried a second time.
  const bool isDefault = target->key() == kSystemDefaultOutputKey;
  std::exception_ptr failure;
  try {
    AudioBindingRef binding = co_await selectWithinLimit(target);
    if ((binding && binding->isUsable()) || isDefault) co_return binding;
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  print(failureHead, failure);
  if (isDefault) co_return AudioBindingRef();
  co_return std::nullopt;
}

async::Future<AudioBindingRef> AudioOutputRuntime::selectOrDefault(AudioTargetRef target) {
  return selectOrDefaultTask(std::move(target));
}

async::Task<AudioBindingRef> AudioOutputRuntime::selectOrDefaultTask(AudioTargetRef target) {
  const auto self = shared_from_this();
  // Raising the epoch makes reactions queued under an older one give up their route change. The
  // value is also handed to the fallback: if this choice took epoch 4 and a later one took 5, the
  // fallback finds 4 out of date and changes nothing.
  const std::int64_t epoch = ++routeEpoch_;
  std::optional<AudioBindingRef> answer = co_await tryTarget(target, "Output selection failed: ");
  if (answer) co_return *answer;
  co_return co_await selectDefault(epoch);
}

async::Future<AudioBindingRef> AudioOutputRuntime::applyPreferred() { return applyPreferredTask(); }

async::Task<AudioBindingRef> AudioOutputRuntime::applyPreferredTask() {
  const auto self = shared_from_this();
  const std::int64_t epoch = ++routeEpoch_;
  // A failure to list the targets reaches the caller, while a failed selection is only logged and
  // leads to the default.
  std::vector<AudioTargetRef> targets = co_await listTargets(true);
  AudioTargetRef preferred;
  if (snapshot_.preferredTargetKey) preferred = findKey(targets, *snapshot_.preferredTargetKey);
  if (preferred) {
    std::optional<AudioBindingRef> answer = co_await tryTarget(preferred, "Saved output selection failed: ");
    if (answer) co_return *answer;
  }
  // Reached with no preference, with a saved key that is not listed, or after a failed selection.
  // The list goes along to spare a second query.
  co_return co_await selectDefault(epoch, std::move(targets));
}

async::Task<AudioBindingRef> AudioOutputRuntime::selectDefault(std::int64_t epoch,
                                                               std::optional<std::vector<AudioTargetRef>> targets) {
  const auto self = shared_from_this();
  // A newer choice wins over this fallback, and the test has to come before the preference is
  // overwritten.
  if (disposed_ || epoch != routeEpoch_) co_return nullptr;
  // Falling back is remembered as the preference.
  setPreferredTargetKey(std::string(kSystemDefaultOutputKey));
  if (!targets) {
    targets = co_await listTargets(true);
    // Another choice may have been made while the list was being fetched.
    if (disposed_ || epoch != routeEpoch_) co_return nullptr;
  }
  AudioTargetRef systemDefault = findKey(*targets, kSystemDefaultOutputKey);
  if (!systemDefault) co_return nullptr;
  std::exception_ptr failure;
  try {
    co_return co_await selectWithinLimit(systemDefault);
  } catch (...) {
    failure = std::current_exception();
  }
  print("System-default output selection failed: ", failure);
  co_return nullptr;
}

async::Task<void> AudioOutputRuntime::selectListed(std::string key, std::int64_t epoch) {
  const auto self = shared_from_this();
  // Background work compares the epoch but does not raise it, so it gives way to callers' choices.
  // A key that is not listed is left alone here, and failures travel up to whoever awaits this.
  if (disposed_ || epoch != routeEpoch_) co_return;
  std::vector<AudioTargetRef> targets = co_await listTargets(true);
  if (disposed_ || epoch != routeEpoch_) co_return;
  if (AudioTargetRef target = findKey(targets, key)) co_await selectWithinLimit(target);
}

async::Task<void> AudioOutputRuntime::fallBackFrom(std::string key, std::int64_t epoch) {
  // The system default is the last resort, so there is nothing to fall back to from it.
  if (key == kSystemDefaultOutputKey) co_return;
  co_await selectDefault(epoch);
}

async::Task<void> AudioOutputRuntime::followExternalRoute(std::int64_t epoch) {
  const auto self = shared_from_this();
  const AudioBindingRef binding = snapshot_.binding;
  if (!binding || disposed_ || epoch != routeEpoch_) co_return;
  const std::string bound = binding->selection().targetKey;
  // A binding to the system default names no particular device, so there is nothing to compare
  // with the active route.
  if (bound == kSystemDefaultOutputKey) co_return;
  std::vector<AudioTargetRef> targets = co_await listTargets(true);
  if (disposed_ || epoch != routeEpoch_) co_return;
  // The bound device has disappeared from the list, which is handled like its removal.
  if (!findKey(targets, bound)) {
    co_await fallBackFrom(bound, epoch);
    co_return;
  }
  const auto active = std::find_if(targets.begin(), targets.end(), [](const AudioTargetRef& t) {
    return t->isActive() && t->key() != kSystemDefaultOutputKey && t->role() == AudioRole::output;
  });
  // No listed device is marked active, so the binding is kept but its route is no longer vouched
  // for.
  if (active == targets.end()) {
    markUnverified(binding);
    co_return;
  }
  // Already bound to the active device. An unverified binding is selected again all the same, to
  // replace it with a fresh one.
  if ((*active)->key() == bound && binding->verification() != AudioVerification::unverified) co_return;
  const std::string key = (*active)->key();
  AudioBindingRef selected = co_await selectWithinLimit(*active);
  // The preference follows the platform's move only if the selection worked and no caller chose a
  // route during the wait.
  if (selected && selected->isUsable() && epoch == routeEpoch_) setPreferredTargetKey(key);
}

void AudioOutputRuntime::markUnverified(const AudioBindingRef& binding) {
  if (binding->verification() == AudioVerification::unverified) return;
  OutputRuntimeSnapshot next = snapshot_;
  // Same generation, operation, status and target; only the verification and its message change.
  // The early return above keeps repeated route events from publishing this again.
  next.binding = AudioBinding::forTarget(binding->generation(), binding->operationId(), binding->status(),
                                         binding->target(), AudioVerification::unverified, kUnlistedRoute);
  publish(std::move(next));
}

async::Future<bool> AudioOutputRuntime::showSystemOutputPicker() {
  return guarded<bool>([&] {
    requireLive();
    return async::Future<bool>(showPickerTask());
  });
}

async::Task<bool> AudioOutputRuntime::showPickerTask() {
  const auto self = shared_from_this();
  if (!parts_.systemOutputPicker) co_return false;
  co_await parts_.systemOutputPicker->show();
  // True means that the picker was shown without an error, not that a route was chosen in it.
  co_return true;
}

void AudioOutputRuntime::resumeAfterInterruption() {
  // Ends an interruption by hand, which is needed when its end arrived without shouldResume and
  // onInterruption left the state standing.
  if (!disposed_ && snapshot_.interrupted) endInterruption();
}

// --- topology, lifecycle, interruptions --------------------------------------------------------

void AudioOutputRuntime::chain(std::function<async::Future<void>()> work, std::string failureHead) {
  // Each link waits for the one before it, so reactions run in order of arrival and two of them do
  // not change the route at the same time.
  chain_ = runAfter(chain_, std::move(work), std::move(failureHead));
}

void AudioOutputRuntime::onTopology(const AudioTopologyEvent& event) {
  // Repeated and late events are ignored: after sequence 7, another 7 or a 6 is dropped and 8 is
  // handled.
  if (disposed_ || event.role != AudioRole::output || event.sequence <= lastTopologySequence_) return;
  lastTopologySequence_ = event.sequence;
  std::string keys;
  for (const std::string& key : event.keys) keys += (keys.empty() ? "" : ", ") + key;
  log::write("Output topology " + memberName(event.kind) + ": " + keys + " (bound to " + boundKey().value_or("null") +
             ")");

  // The epoch is taken when the event arrives, so a choice made while the work is queued makes it
  // out of date. The bound key is read when the work runs, because earlier links may have changed
  // the binding.
  const std::int64_t epoch = routeEpoch_;
  std::weak_ptr<AudioOutputRuntime> weak = weak_from_this();
  std::function<async::Future<void>(AudioOutputRuntime&)> work;
  switch (event.kind) {
    case AudioTopologyKind::added:
      // The bound device has come back, so it is selected again. Other new devices do not draw the
      // output to themselves.
      work = [keys = event.keys, epoch](AudioOutputRuntime& self) -> async::Future<void> {
        const auto bound = self.boundKey();
        if (!bound || !contains(keys, *bound)) return async::Future<void>::ready();
        return self.selectListed(*bound, epoch);
      };
      break;
    case AudioTopologyKind::removed:
      work = [keys = event.keys, epoch](AudioOutputRuntime& self) -> async::Future<void> {
        const auto bound = self.boundKey();
        if (!bound || !contains(keys, *bound)) return async::Future<void>::ready();
        return self.fallBackFrom(*bound, epoch);
      };
      break;
    case AudioTopologyKind::defaultChanged:
      work = [epoch](AudioOutputRuntime& self) -> async::Future<void> {
        // With no binding the empty optional differs from the default key, so nothing is done in
        // that case either.
        if (self.boundKey() != kSystemDefaultOutputKey) return async::Future<void>::ready();
        return self.selectListed(kSystemDefaultOutputKey, epoch);
      };
      break;
    case AudioTopologyKind::routeChanged:
      if (event.routeChangeCause == AudioRouteChangeCause::connected) {
        work = [epoch](AudioOutputRuntime& self) -> async::Future<void> {
          const auto bound = self.boundKey();
          if (!bound || *bound == kSystemDefaultOutputKey) return async::Future<void>::ready();
          return self.selectListed(*bound, epoch);
        };
      } else if (event.routeChangeCause == AudioRouteChangeCause::external) {
        work = [epoch](AudioOutputRuntime& self) -> async::Future<void> { return self.followExternalRoute(epoch); };
      }
      break;
  }
  // A route change with any other cause sets no work, and nothing is queued.
  if (!work) return;
  chain(
      [weak, work] {
        // Locked when the link runs, so queued work does not keep an abandoned runtime alive.
        auto self = weak.lock();
        if (!self) return async::Future<void>::ready();
        return work(*self);
      },
      "Output topology handling failed: ");
}

void AudioOutputRuntime::onLifecycle(const AudioLifecycleEvent& event) {
  if (disposed_ || !event.roles.contains(AudioRole::output)) return;
  const AudioRecoveryStep step = reduceAudioRecovery(recovery_, event.signal);
  // Stored before the action is carried out, since the restore below reads its generation from it.
  recovery_ = step.state;
  switch (step.action) {
    case AudioRecoveryAction::none:
      break;
    case AudioRecoveryAction::hold:
      // A copy of the current generations: what is loaded now is held, while a source loaded later
      // gets a higher number and is not.
      heldGenerations_ = channelGenerations_;
      break;
    case AudioRecoveryAction::restore: {
      // Must be cleared before the completions are sent, or emitDroppedCompletions would still
      // take them as held and skip them.
      heldGenerations_.clear();
      emitDroppedCompletions();
      const std::int64_t generation = recovery_.generation;
      const std::int64_t epoch = routeEpoch_;
      std::weak_ptr<AudioOutputRuntime> weak = weak_from_this();
      chain(
          [weak, generation, epoch] {
            auto self = weak.lock();
            if (!self) return async::Future<void>::ready();
            return async::Future<void>(self->restoreAfterLifecycle(generation, epoch));
          },
          "Output lifecycle restore failed: ");
      break;
    }
    case AudioRecoveryAction::abandon:
      heldGenerations_.clear();
      // The sources are being given up, so their completions must not be reported later.
      droppedCompletions_.clear();
      abandonSources();
      break;
  }
}

async::Task<void> AudioOutputRuntime::restoreAfterLifecycle(std::int64_t recoveryGeneration, std::int64_t epoch) {
  const auto self = shared_from_this();
  if (parts_.resumeSettle >= std::chrono::microseconds(1)) co_await async::delay(parts_.resumeSettle);
  // Asked again after the waits of the route step, because a new suspension, an engine failure or
  // disposal can happen during any of them.
  const auto superseded = [&] {
    return disposed_ || recovery_.generation != recoveryGeneration || recovery_.suspended || recovery_.engineFailed;
  };
  if (superseded()) co_return;
  const std::optional<std::string> bound = boundKey();
  // If a caller has chosen a route since, only this route step is skipped; the volumes below are
  // still restored.
  if (bound && epoch == routeEpoch_) {
    std::exception_ptr failure;
    try {
      std::vector<AudioTargetRef> targets = co_await listTargets(true);
      if (superseded()) co_return;
      if (AudioTargetRef target = findKey(targets, *bound)) {
        if (epoch == routeEpoch_) co_await selectWithinLimit(target);
      } else {
        co_await fallBackFrom(*bound, epoch);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // A route that cannot be restored is logged and does not stop the volumes from being set.
    if (failure) print("Output selection was not restored: ", failure);
    if (superseded()) co_return;
  }
  // Sets each channel to the volume last asked for. One channel's failure is logged and the next
  // is still tried.
  for (const auto& [handle, volume] : desiredVolumes_.entries()) {
    std::exception_ptr failure;
    try {
      co_await parts_.engine->setVolume(handle, volume);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) print("Channel " + handle.id + " volume was not restored: ", failure);
  }
}

void AudioOutputRuntime::abandonSources() {
  for (const auto& [handle, generation] : channelGenerations_.entries()) {
    // Raised without a new load, so nothing from the discarded source matches any more: a channel
    // at 4 goes to 5, a completion of 4 is dropped, and the next load runs as 6.
    channelGenerations_.set(handle, generation + 1);
    const std::string id = handle.id;
    // Named by an init-capture: clang 14 cannot capture a structured binding.
    guarded<void>([this, &h = handle] {
      return parts_.engine->stop(h);
    }).then([] {}, [id](std::exception_ptr e) { print("Discarded channel " + id + " did not stop: ", e); });
  }
}

void AudioOutputRuntime::onInterruption(const AudioSessionInterruption& interruption) {
  if (disposed_) return;
  if (!interruption.began) {
    // The end counts only for the latest interruption: if 2 began after 1, the end of 1 is
    // ignored. Without shouldResume the interrupted state stays until resumeAfterInterruption.
    if (interruptionId_ == interruption.id && interruption.shouldResume) endInterruption();
    return;
  }
  interruptionId_ = interruption.id;
  // Recorded before pausing, so events that the pause itself causes are already kept back. Idle
  // channels are recorded too, but only playing ones are paused.
  interruptedGenerations_ = channelGenerations_;
  for (const auto& [handle, generation] : channelGenerations_.entries()) {
    if (!parts_.engine->isPlaying(handle)) continue;
    const std::string id = handle.id;
    guarded<void>([this, &h = handle] {
      return parts_.engine->pause(h);
    }).then([] {}, [id](std::exception_ptr e) { print("Interrupted channel " + id + " did not pause: ", e); });
  }
  publishInterrupted(true);
}

void AudioOutputRuntime::endInterruption() {
  interruptionId_.reset();
  // Cleared before emitDroppedCompletions, which skips generations still recorded here. Listeners
  // see the interruption end before they get the delayed completions. Nothing is started again at
  // this point; that is left to the listeners.
  interruptedGenerations_.clear();
  publishInterrupted(false);
  emitDroppedCompletions();
}

// --- disposal ----------------------------------------------------------------------------------

async::Future<void> AudioOutputRuntime::dispose() {
  if (disposed_) return async::Future<void>::ready();
  disposed_ = true;
  return disposeTask();
}

async::Task<void> AudioOutputRuntime::disposeTask() {
  const auto self = shared_from_this();
  // The sources are cut off and both streams closed before the first wait, so no event gets in or
  // out while the route controller and then the engine shut down.
  topologySubscription_.cancel();
  lifecycleSubscription_.cancel();
  interruptionsSubscription_.cancel();
  eventsSubscription_.cancel();
  events_.close();
  snapshots_.close();
  co_await parts_.routeController->dispose();
  co_await parts_.engine->dispose();
}

}  // namespace zorva::audio
