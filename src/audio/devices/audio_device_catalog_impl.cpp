/*
 * Turns coarse host notices into events about single device keys by comparing two device lists.
 * The listener set up in create() links each notice onto chain_; a link fetches a new list for the
 * notice's role, swaps it into lastLists_ and publishes the differences. listDevices shares
 * discover() with that path, but it only fills an empty slot of lastLists_ and does not replace a
 * filled one. disposed_ is checked again after a fetch, because dispose() can run while a list is
 * on its way.
 */
#include "audio/devices/audio_device_catalog_impl.h"

#include <algorithm>

#include "audio/contracts/audio_error.h"
#include "audio/devices/standard_audio_device.h"
#include "core/log.h"

namespace zorva::audio {

namespace {

// The keys of `targets` in list order, each once (a repeated key keeps its first place).
std::vector<std::string> keysOf(const std::vector<AudioTargetRef>& targets) {
  std::vector<std::string> keys;
  for (const AudioTargetRef& t : targets) {
    if (std::find(keys.begin(), keys.end(), t->key()) == keys.end()) keys.push_back(t->key());
  }
  return keys;
}

// The target of `key` in `targets`; a later target with the same key wins, as an index would.
AudioTargetRef byKey(const std::vector<AudioTargetRef>& targets, const std::string& key) {
  AudioTargetRef found;
  for (const AudioTargetRef& t : targets) {
    if (t->key() == key) found = t;
  }
  return found;
}

// The entries of `keys` that `other` lacks, in the order of `keys`. Called both ways round it
// gives the removed and the added keys.
std::vector<std::string> missingFrom(const std::vector<std::string>& keys, const std::vector<std::string>& other) {
  std::vector<std::string> missing;
  for (const std::string& k : keys) {
    if (std::find(other.begin(), other.end(), k) == other.end()) missing.push_back(k);
  }
  return missing;
}

// Takes the first endpoint marked as system default. Targets that asEndpoint rejects do not count,
// whatever their flag says.
std::optional<std::string> defaultEndpointKey(const std::vector<AudioTargetRef>& targets) {
  for (const AudioTargetRef& t : targets) {
    if (asEndpoint(t) && t->isSystemDefault()) return t->key();
  }
  return std::nullopt;
}

std::string routeKeyOf(AudioRole role) { return role == AudioRole::input ? "route:input:default" : "route:default"; }

}  // namespace

std::shared_ptr<AudioDeviceCatalogImpl> AudioDeviceCatalogImpl::create(std::shared_ptr<InputDeviceProvider> inputs,
                                                                       std::shared_ptr<OutputDeviceProvider> outputs,
                                                                       std::shared_ptr<AudioTopologyAdapter> topology) {
  auto catalog = std::make_shared<AudioDeviceCatalogImpl>(std::move(inputs), std::move(outputs), std::move(topology));
  // The listener holds the catalog weakly: the catalog owns both the topology and the
  // subscription, so a strong pointer here could keep the catalog alive through itself.
  std::weak_ptr<AudioDeviceCatalogImpl> weak = catalog;
  catalog->notices_ = catalog->topology_->notices().listen([weak](const AudioTopologyNotice& notice) {
    auto self = weak.lock();
    if (!self) return;
    // The new link awaits the old tail and then becomes the tail, so of two close notices the
    // second compares against the list the first one stored.
    self->chain_ = self->rediscoverAfter(self->chain_, notice).future();
  });
  return catalog;
}

AudioDeviceCatalogImpl::AudioDeviceCatalogImpl(std::shared_ptr<InputDeviceProvider> inputs,
                                               std::shared_ptr<OutputDeviceProvider> outputs,
                                               std::shared_ptr<AudioTopologyAdapter> topology)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)), topology_(std::move(topology)) {}

// Asks for non-standard devices too; dropping them is left to listTask, so the stored lists stay
// complete.
async::Task<std::vector<AudioTargetRef>> AudioDeviceCatalogImpl::discover(AudioRole role, bool allowPrompt) {
  auto self = shared_from_this();
  // One await of the chosen future: g++ 12 miscompiles co_await inside a conditional expression.
  async::Future<std::vector<AudioTargetRef>> pending =
      role == AudioRole::output ? outputs_->discover(allowPrompt, true) : inputs_->discover(allowPrompt, true);
  std::vector<AudioTargetRef> found = co_await pending;
  std::erase_if(found, [role](const AudioTargetRef& t) { return t->role() != role; });
  co_return found;
}

async::Future<std::vector<AudioTargetRef>> AudioDeviceCatalogImpl::listDevices(AudioRole role, bool includeAll) {
  // Checked in this plain function, so the error is thrown by the call itself and not through the
  // future.
  if (disposed_) throw StateError("AudioDeviceCatalogImpl has been disposed.");
  return listTask(role, includeAll);
}

async::Task<std::vector<AudioTargetRef>> AudioDeviceCatalogImpl::listTask(AudioRole role, bool includeAll) {
  auto self = shared_from_this();
  std::vector<AudioTargetRef> targets = co_await discover(role, true);
  // Stored before the filter below. A baseline without the non-standard devices would make the
  // next notice report them as added, since rediscover() compares complete lists.
  if (!lastLists_.contains(role)) lastLists_[role] = targets;
  if (!includeAll) std::erase_if(targets, [](const AudioTargetRef& t) { return !isStandardAudioDevice(*t); });
  co_return targets;
}

async::Task<void> AudioDeviceCatalogImpl::rediscoverAfter(async::Future<void> previous, AudioTopologyNotice notice) {
  // Keeps the catalog alive across the awaits; the listener's own strong pointer ends with its
  // callback.
  auto self = shared_from_this();
  co_await previous;  // never fails: each link catches its own failure
  try {
    co_await rediscover(notice);
  } catch (...) {
    log::write("Audio topology rediscovery failed: " + errorText(std::current_exception()));
  }
}

async::Task<void> AudioDeviceCatalogImpl::rediscover(AudioTopologyNotice notice) {
  auto self = shared_from_this();
  if (disposed_ || !lastLists_.contains(notice.role)) co_return;
  // Runs on a notice and not on a caller's request, so no permission prompt is allowed.
  std::vector<AudioTargetRef> fresh = co_await discover(notice.role, false);
  if (disposed_) co_return;
  // Swapped only once the fetch has succeeded, so an exception above leaves the old list in place
  // for the next notice.
  std::vector<AudioTargetRef> old = std::exchange(lastLists_[notice.role], fresh);

  std::vector<std::string> oldKeys = keysOf(old);
  std::vector<std::string> newKeys = keysOf(fresh);
  // With old keys a, b and new keys b, c this publishes removed [a], then added [c].
  publish(notice.role, AudioTopologyKind::removed, missingFrom(oldKeys, newKeys), false);
  publish(notice.role, AudioTopologyKind::added, missingFrom(newKeys, oldKeys), false);

  // If either list marks a default endpoint, the lists decide: a to b is a change, a to a is none
  // even when the signal says so. If neither does, they cannot show a change and the notice's
  // signal is taken.
  std::optional<std::string> oldDefault = defaultEndpointKey(old);
  std::optional<std::string> newDefault = defaultEndpointKey(fresh);
  bool defaultChanged =
      oldDefault || newDefault ? oldDefault != newDefault : notice.signal == AudioTopologySignal::defaultChanged;
  if (defaultChanged) {
    // The role's route comes first, then the old and the new default where known: for output going
    // from a to b the keys are route:default, a, b.
    std::vector<std::string> keys{routeKeyOf(notice.role)};
    if (oldDefault) keys.push_back(*oldDefault);
    if (newDefault) keys.push_back(*newDefault);
    publish(notice.role, AudioTopologyKind::defaultChanged, std::move(keys), false);
  }

  if (notice.signal == AudioTopologySignal::routeChanged) {
    std::vector<std::string> changed;
    for (const std::string& key : oldKeys) {
      AudioTargetRef now = byKey(fresh, key);
      // Looks only at keys present in both lists, as the others were already published as removed
      // or added. The key comes from `old`, so the second lookup finds a target.
      if (now && now->isActive() != byKey(old, key)->isActive()) changed.push_back(key);
    }
    // Published even when no active flag changed, so that the cause still reaches the listeners.
    publish(notice.role, AudioTopologyKind::routeChanged, std::move(changed), true, notice.routeChangeCause);
  }
}

void AudioDeviceCatalogImpl::publish(AudioRole role, AudioTopologyKind kind, std::vector<std::string> keys,
                                     bool evenIfEmpty, std::optional<AudioRouteChangeCause> cause) {
  // Returns before the counter is increased, so a skipped event leaves no gap in the numbers.
  if (disposed_ || (keys.empty() && !evenIfEmpty)) return;
  events_.add(AudioTopologyEvent{role, kind, std::move(keys), ++sequence_, cause});
}

async::Future<void> AudioDeviceCatalogImpl::dispose() {
  // Later calls get the future of the first one, so the teardown runs once.
  if (!disposing_) disposing_ = disposeTask().future();
  return *disposing_;
}

async::Task<void> AudioDeviceCatalogImpl::disposeTask() {
  auto self = shared_from_this();
  // Set before the first await, so that a rediscovery resuming during the teardown publishes
  // nothing.
  disposed_ = true;
  notices_.cancel();
  co_await topology_->dispose();
  events_.close();
  co_await inputs_->dispose();
  co_await outputs_->dispose();
}

}  // namespace zorva::audio
