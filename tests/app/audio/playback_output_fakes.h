// The audio layer as playback control's tests see it: the channels over scripted outputs, the
// background-playback state and media metadata accepted at once, and the output runtime's
// snapshots, lifecycle events and interruption on the test's command. Installed while it lives.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/channels.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "audio/contracts/audio_session_owner.h"
#include "core/async_stream.h"
#include "core/slot.h"
#include "support/scripted_output.h"

namespace zorva::testing {

struct PlaybackOutputFakes {
  // The newest output made for each channel name.
  std::map<std::string, std::shared_ptr<ScriptedOutput>> outputs;
  int made = 0;
  SlotScope<app::audio::channels::OutputFactory> factory{
      app::audio::channels::output_factory_slot(), [this](const std::string& name) {
        ++made;
        auto out = std::make_shared<ScriptedOutput>();
        outputs[name] = out;
        return std::shared_ptr<app::audio::channels::OutputChannel>(out);
      }};
  SlotScope<app::audio::channels::BackgroundState> background{
      app::audio::channels::background_state_slot(),
      [](std::string, zorva::audio::BackgroundPlaybackState) { return async::Future<bool>::ready(true); }};
  SlotScope<app::audio::playback::MediaMetadata> metadata{
      app::audio::playback::media_metadata_slot(),
      [](std::optional<std::string>, std::optional<std::string>, std::optional<std::string>) {
        return async::Future<bool>::ready(true);
      }};

  async::StreamController<zorva::audio::OutputRuntimeSnapshot> snapshots;
  async::StreamController<zorva::audio::AudioLifecycleEvent> lifecycle;
  bool interrupted = false;
  int interruption_resumes = 0;
  std::shared_ptr<zorva::audio::UnmanagedAudioSession> session_owner =
      std::make_shared<zorva::audio::UnmanagedAudioSession>();
  SlotScope<app::audio::playback::OutputSide> side{
      app::audio::playback::output_side_slot(),
      app::audio::playback::OutputSide{
          [this] { return interrupted; }, [this] { return snapshots.stream(); }, [this] { ++interruption_resumes; },
          [this] { return lifecycle.stream(); },
          [this] { return std::static_pointer_cast<zorva::audio::AudioSessionOwner>(session_owner); }}};
};

}  // namespace zorva::testing
