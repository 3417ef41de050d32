/*
 * Turns the wishes to listen or play into calls on the process-activity, media-session and
 * foreground-service gateways. Each setter changes the desired state at once and then queues a
 * pass through synchronize_, which runs applyDesiredState_ after the pass before it has ended. A
 * pass goes through the gateways in a fixed order, and only the foreground service decides its
 * answer; failures of the other two are logged or given up. The free functions at the end all work
 * on one shared owner.
 */
#include "audio/background_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "audio/devices/device_text.h"
#include "audio/platform/linux_audio_devices.h"
#include "core/best_effort.h"
#include "core/log.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(BackgroundPlaybackState, "playing", "paused", "stopped")

namespace {

constexpr const char* kDefaultTitle = "Zorva session";

// The trimmed text; nothing when absent or blank.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimUnicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

async::Future<bool> NoForegroundServiceGateway::start(std::set<BackgroundServiceType> /*types*/,
                                                      BackgroundServiceState /*state*/) {
  running_ = true;
  return async::Future<bool>::ready(true);
}

async::Future<bool> NoForegroundServiceGateway::update(BackgroundServiceState /*state*/) {
  return async::Future<bool>::ready(true);
}

async::Future<bool> NoForegroundServiceGateway::stop() {
  running_ = false;
  return async::Future<bool>::ready(true);
}

async::Future<void> LinuxProcessActivityGateway::setActive(bool active) { return setLinuxPlaybackActive(active); }

BackgroundAudioLifecycleOwner::BackgroundAudioLifecycleOwner(
    bool enabled, std::shared_ptr<ForegroundServiceGateway> foregroundService,
    std::shared_ptr<MediaSessionGateway> mediaSession, std::shared_ptr<ProcessActivityGateway> processActivity)
    : enabled_(enabled),
      foregroundService_(std::move(foregroundService)),
      mediaSession_(std::move(mediaSession)),
      processActivity_(std::move(processActivity)) {}

async::Future<bool> BackgroundAudioLifecycleOwner::setListeningActive(bool active) {
  listening_ = active;
  return synchronize_();
}

async::Future<bool> BackgroundAudioLifecycleOwner::setPlaybackState(std::string channelId,
                                                                    BackgroundPlaybackState state) {
  // Erasing stopped channels lets playbackWanted test just for a non-empty map; a paused channel
  // therefore still counts as wanted playback.
  if (state == BackgroundPlaybackState::stopped) {
    channels_.erase(channelId);
  } else {
    channels_[std::move(channelId)] = state;
  }
  return synchronize_();
}

async::Future<bool> BackgroundAudioLifecycleOwner::setMediaMetadata(std::optional<std::string> title,
                                                                    std::optional<std::string> artist,
                                                                    std::optional<std::string> artUri) {
  metadata_ = ZorvaMediaMetadata{present(title).value_or(kDefaultTitle), present(artist), present(artUri)};
  return synchronize_();
}

void BackgroundAudioLifecycleOwner::dispatchAudioAction_(const std::string& action) {
  const ZorvaAudioActionHandler& handler = audioActionHandler_.get();
  if (!handler) return;
  async::Future<void> done;
  // No media session on this desktop build sends an action, so a failure only costs the action.
  try {
    // A handler can fail in two ways, by throwing before it returns a future or through the future
    // itself; the catch covers the first and the error callback below the second.
    done = handler(action);
  } catch (...) {
    best_effort::gave_up("the media action", "the action only mirrors a control", std::current_exception());
    return;
  }
  // A handler may return an empty future, which has nothing to attach callbacks to.
  if (done.valid())
    done.then(
        [] {},
        [](std::exception_ptr e) { best_effort::gave_up("the media action", "the action only mirrors a control", e); });
}

async::Future<bool> BackgroundAudioLifecycleOwner::synchronize_() {
  async::Completer<bool> result;
  async::Completer<void> link;
  // The new link takes its place in chain_ before the pass starts, so a later call queues behind
  // this one. With calls A, B and C, B waits for A's link and C for B's.
  async::Future<void> previous = std::exchange(chain_, link.future());
  // The chain itself swallows every result, so a failed application never blocks the next.
  [](BackgroundAudioLifecycleOwner* self, async::Future<void> previous, async::Completer<bool> result,
     async::Completer<void> link) -> async::Task<void> {
    // The coroutine receives all it needs as parameters, which live in its frame; captures would
    // belong to the temporary lambda, which is gone while the coroutine still waits.
    try {
      co_await previous;
    } catch (...) {
      // The previous application's failure went to its own caller.
    }
    std::exception_ptr error;
    bool applied = false;
    try {
      applied = co_await self->applyDesiredState_();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      result.complete_error(error);
    } else {
      result.complete(applied);
    }
    // Reached after success and failure alike; if it were skipped, every later synchronisation
    // would wait forever.
    link.complete();
  }(this, std::move(previous), result, link);
  return result.future();
}

async::Task<bool> BackgroundAudioLifecycleOwner::applyDesiredState_() {
  // A disabled owner still records the desired state but reports success without touching a
  // gateway.
  if (!enabled_) co_return true;

  bool wantedActivity = listening_ || playbackWanted();
  // The gateway is optional, and it is called only when the wanted value differs from the last
  // accepted one, so repeated synchronisations cost no extra calls.
  if (processActivity_ && wantedActivity != appliedActivity_) {
    std::exception_ptr error;
    try {
      co_await processActivity_->setActive(wantedActivity);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      log::write("The process activity could not be changed: " + log::describe(error));
    } else {
      // Stores the value that was sent, not a fresh reading: the desired state may have changed
      // during the wait, and that change has queued a pass of its own.
      appliedActivity_ = wantedActivity;
    }
  }

  // One state stands for all channels: playing wins over paused, and paused over stopped. One
  // paused and one playing channel give playing; an empty map gives stopped.
  BackgroundPlaybackState summary = BackgroundPlaybackState::stopped;
  auto any = [this](BackgroundPlaybackState s) {
    return std::any_of(channels_.begin(), channels_.end(), [s](const auto& c) { return c.second == s; });
  };
  if (any(BackgroundPlaybackState::playing)) {
    summary = BackgroundPlaybackState::playing;
  } else if (any(BackgroundPlaybackState::paused)) {
    summary = BackgroundPlaybackState::paused;
  }
  try {
    co_await mediaSession_->prepare();
    co_await mediaSession_->setState(summary);
  } catch (...) {
    best_effort::gave_up("the media session's state", "the services are applied without it", std::current_exception());
  }

  // The desired state is read again after the waits above, so the service sees changes made in the
  // meantime.
  std::set<BackgroundServiceType> wantedTypes;
  if (listening_) wantedTypes.insert(BackgroundServiceType::microphone);
  if (playbackWanted()) wantedTypes.insert(BackgroundServiceType::mediaPlayback);
  bool running = co_await foregroundService_->isRunning();
  if (wantedTypes.empty()) {
    // The records are cleared before stopping. If the stop fails and the service is wanted again,
    // the missing startedTypes_ forces a restart instead of relying on outdated types.
    startedTypes_.reset();
    lastServiceState_.reset();
    if (running) co_return co_await foregroundService_->stop();
    co_return true;
  }

  BackgroundServiceState state{listening_, playbackWanted()};
  // std::includes needs sorted ranges, which std::set gives. Started with microphone and
  // mediaPlayback, a wish for microphone alone is only an update; started with mediaPlayback
  // alone, a wish for both needs a restart. A running service without recorded types is restarted
  // too.
  if (running && startedTypes_ &&
      std::includes(startedTypes_->begin(), startedTypes_->end(), wantedTypes.begin(), wantedTypes.end())) {
    // Dropping a type or changing the record needs no restart.
    if (lastServiceState_ != state && co_await foregroundService_->update(state)) lastServiceState_ = state;
    co_return true;
  }
  if (running) {
    // Asked before the stop, so a running service is not given up when a new one could not be
    // started.
    if (!co_await foregroundService_->canStart()) co_return false;
    if (!co_await foregroundService_->stop()) co_return false;
  }
  bool started = co_await foregroundService_->start(wantedTypes, state);
  if (started) {
    startedTypes_ = wantedTypes;
    lastServiceState_ = state;
  } else {
    // No start succeeded, so the records must not describe a service; the next pass then tries
    // afresh.
    startedTypes_.reset();
    lastServiceState_.reset();
  }
  co_return started;
}

BackgroundAudioLifecycleOwner& backgroundAudioLifecycleOwner() {
  // Running passes hold a bare pointer to the owner, so it has to stay in place while they wait; a
  // static does so until the process exits.
  static BackgroundAudioLifecycleOwner owner(true, std::make_shared<NoForegroundServiceGateway>(),
                                             std::make_shared<NoopMediaSessionGateway>(),
                                             std::make_shared<LinuxProcessActivityGateway>());
  return owner;
}

async::Future<bool> setZorvaListeningActive(bool active) {
  return backgroundAudioLifecycleOwner().setListeningActive(active);
}

async::Future<bool> setZorvaPlaybackState(std::string channelId, BackgroundPlaybackState state) {
  return backgroundAudioLifecycleOwner().setPlaybackState(std::move(channelId), state);
}

async::Future<bool> setZorvaMediaMetadata(std::optional<std::string> title, std::optional<std::string> artist,
                                          std::optional<std::string> artUri) {
  return backgroundAudioLifecycleOwner().setMediaMetadata(std::move(title), std::move(artist), std::move(artUri));
}

async::Future<bool> rehydrateZorvaAudioLifecycle() { return backgroundAudioLifecycleOwner().rehydrate(); }

// Installing a handler leaves the desired state alone, so no synchronisation follows.
void setZorvaAudioActionHandler(ZorvaAudioActionHandler handler) {
  backgroundAudioLifecycleOwner().audioActionHandler().install(std::move(handler));
}

void setZorvaAppClosedHandler(ZorvaAppClosedHandler handler) {
  backgroundAudioLifecycleOwner().appClosedHandler().install(std::move(handler));
}

}  // namespace zorva::audio
