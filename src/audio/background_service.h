// BackgroundAudioLifecycleOwner: while the application listens or plays music or ambience, the
// system must not treat it as idle. The owner keeps one desired state (listening, the playing or
// paused channels, the media metadata) and applies it to three gateways: the host's process
// activity, a foreground service and a media session. On Linux only the process activity has an
// effect; the foreground service is a placeholder that remembers whether it was started and the
// media session does nothing. Loop thread only.
//
// Invariants:
// (1) Synchronisations never overlap: each waits on the chain for the one before and reads the
//     desired state when it runs, so changes made meanwhile are applied together by the next.
// (2) A failed synchronisation never blocks a later one; its error reaches only its own caller.
// (3) appliedActivity_ is the last value the process-activity gateway accepted: a failed change
//     is printed and tried again by the next synchronisation.
// (4) The channels map holds only playing or paused channels.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/contracts/audio_enum.h"
#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::audio {

enum class BackgroundPlaybackState { playing, paused, stopped };
ZORVA_AUDIO_DECLARE_ENUM_TEXT(BackgroundPlaybackState)

// The foreground-task service's own type values.
enum class BackgroundServiceType { mediaPlayback = 5, microphone = 7 };

struct BackgroundServiceState {
  bool listening = false;
  bool playback = false;
  friend bool operator==(const BackgroundServiceState&, const BackgroundServiceState&) = default;
};

struct ZorvaMediaMetadata {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> artUri;
  friend bool operator==(const ZorvaMediaMetadata&, const ZorvaMediaMetadata&) = default;
};

class ForegroundServiceGateway {
 public:
  virtual ~ForegroundServiceGateway() = default;
  virtual async::Future<bool> canStart() = 0;
  virtual async::Future<bool> isRunning() = 0;
  virtual async::Future<bool> start(std::set<BackgroundServiceType> types, BackgroundServiceState state) = 0;
  virtual async::Future<bool> update(BackgroundServiceState state) = 0;
  virtual async::Future<bool> stop() = 0;
};

// The desktop's placeholder: it only remembers whether it was started.
class NoForegroundServiceGateway : public ForegroundServiceGateway {
 public:
  async::Future<bool> canStart() override { return async::Future<bool>::ready(true); }
  async::Future<bool> isRunning() override { return async::Future<bool>::ready(running_); }
  async::Future<bool> start(std::set<BackgroundServiceType> types, BackgroundServiceState state) override;
  async::Future<bool> update(BackgroundServiceState state) override;
  async::Future<bool> stop() override;

 private:
  bool running_ = false;
};

class MediaSessionGateway {
 public:
  virtual ~MediaSessionGateway() = default;
  // Awaited just before every setState.
  virtual async::Future<void> prepare() = 0;
  virtual async::Future<void> setState(BackgroundPlaybackState state) = 0;
};

// The desktop has no media session.
class NoopMediaSessionGateway final : public MediaSessionGateway {
 public:
  async::Future<void> prepare() override { return async::Future<void>::ready(); }
  async::Future<void> setState(BackgroundPlaybackState) override { return async::Future<void>::ready(); }
};

class ProcessActivityGateway {
 public:
  virtual ~ProcessActivityGateway() = default;
  virtual async::Future<void> setActive(bool active) = 0;
};

// The host program's process activity, over the audio-topology channel.
class LinuxProcessActivityGateway final : public ProcessActivityGateway {
 public:
  async::Future<void> setActive(bool active) override;
};

// The media-action handler (called with "play", "pause", "next", "previous" or "stop") and the
// app-closed handler; playback control installs them. Their results and errors are ignored.
using ZorvaAudioActionHandler = std::function<async::Future<void>(std::string action)>;
using ZorvaAppClosedHandler = std::function<async::Future<void>()>;

class BackgroundAudioLifecycleOwner {
 public:
  // `processActivity` may be null. The owner must outlive its synchronisations.
  BackgroundAudioLifecycleOwner(bool enabled, std::shared_ptr<ForegroundServiceGateway> foregroundService,
                                std::shared_ptr<MediaSessionGateway> mediaSession,
                                std::shared_ptr<ProcessActivityGateway> processActivity);
  BackgroundAudioLifecycleOwner(const BackgroundAudioLifecycleOwner&) = delete;
  BackgroundAudioLifecycleOwner& operator=(const BackgroundAudioLifecycleOwner&) = delete;

  // Each records its change and synchronises; the result is that synchronisation's.
  async::Future<bool> setListeningActive(bool active);
  // `stopped` removes the channel; the other states record it.
  async::Future<bool> setPlaybackState(std::string channelId, BackgroundPlaybackState state);
  // Trims each text; an empty one counts as absent; an absent title becomes "Zorva session".
  async::Future<bool> setMediaMetadata(std::optional<std::string> title, std::optional<std::string> artist,
                                       std::optional<std::string> artUri);
  // Synchronises without changing the desired state.
  async::Future<bool> rehydrate() { return synchronize_(); }

  const std::optional<ZorvaMediaMetadata>& metadata() const { return metadata_; }

  // The two handlers, empty until playback control installs them.
  Slot<ZorvaAudioActionHandler>& audioActionHandler() { return audioActionHandler_; }
  Slot<ZorvaAppClosedHandler>& appClosedHandler() { return appClosedHandler_; }
  // Passes a media action to the installed handler, ignoring its failure; nothing without one.
  void dispatchAudioAction_(const std::string& action);

 private:
  async::Future<bool> synchronize_();
  async::Task<bool> applyDesiredState_();
  bool playbackWanted() const { return !channels_.empty(); }

  const bool enabled_;
  std::shared_ptr<ForegroundServiceGateway> foregroundService_;
  std::shared_ptr<MediaSessionGateway> mediaSession_;
  std::shared_ptr<ProcessActivityGateway> processActivity_;
  bool appliedActivity_ = false;
  bool listening_ = false;
  std::map<std::string, BackgroundPlaybackState> channels_;
  std::optional<ZorvaMediaMetadata> metadata_;
  std::optional<std::set<BackgroundServiceType>> startedTypes_;
  std::optional<BackgroundServiceState> lastServiceState_;
  async::Future<void> chain_ = async::Future<void>::ready();
  Slot<ZorvaAudioActionHandler> audioActionHandler_;
  Slot<ZorvaAppClosedHandler> appClosedHandler_;
};

// The process-wide owner, made on first use with the desktop's gateways.
BackgroundAudioLifecycleOwner& backgroundAudioLifecycleOwner();

async::Future<bool> setZorvaListeningActive(bool active);
async::Future<bool> setZorvaPlaybackState(std::string channelId, BackgroundPlaybackState state);
async::Future<bool> setZorvaMediaMetadata(std::optional<std::string> title, std::optional<std::string> artist,
                                          std::optional<std::string> artUri);
async::Future<bool> rehydrateZorvaAudioLifecycle();
void setZorvaAudioActionHandler(ZorvaAudioActionHandler handler);
void setZorvaAppClosedHandler(ZorvaAppClosedHandler handler);

}  // namespace zorva::audio
