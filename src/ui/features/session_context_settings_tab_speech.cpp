/*
 * Runs the speech settings section as a stateful host that adds live audio output state to the
 * values its parent passes in. speech_section_host boxes those values, with the body's presence,
 * into a single prop; the state reads them afresh on each build and joins them with the snapshot
 * it holds. That snapshot is read once in init and then replaced by whatever the stream delivers.
 */
#include "ui/features/session_context_settings_tab_speech.h"

#include <utility>

#include "audio/audio_output_device.h"
#include "ui/features/settings_devices.h"
#include "ui/features/settings_speech_section.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;

std::uint64_t host_builds = 0;

struct HostArgs {
  SpeechHostValues values;
  std::weak_ptr<const void> body_presence;
};

settings::OutputSnapshot settings_snapshot(const audio::OutputRuntimeSnapshot& s) {
  return settings::OutputSnapshot{s.binding, s.preferredTargetKey, s.interrupted};
}

class SpeechHostState final : public State {
 public:
  void init() override {
    const HostArgs& a = args();
    // Copies, because the guarded callback keeps them and a relist can finish after the element
    // that holds the args is gone.
    const settings::Rebuild tab_rebuild = a.values.rebuild;
    const std::weak_ptr<const void> presence = a.body_presence;
    // Relists that end after the whole tab has gone drop their steps.
    const settings::Rebuild guarded = [tab_rebuild, presence](const settings::Change& step) {
      if (!presence.expired()) tab_rebuild(step);
    };
    topology_ =
        settings::follow_device_topology([guarded](const Value& role) { (void)settings::relist_role(guarded, role); });
    snapshot_ = settings::audio().current_output_snapshot();
    // With an empty function in the slot the host stays on the snapshot read above.
    if (const OutputSnapshotStream& source = output_snapshots_slot().get()) {
      snapshots_ = source().listen(
          [this](const audio::OutputRuntimeSnapshot& s) {
            snapshot_ = settings_snapshot(s);
            State::rebuild();
          },
          [this](std::exception_ptr) { snapshots_.cancel(); });
    }
  }
  void dispose() override {
    topology_.cancel();
    snapshots_.cancel();
  }
  Element build() override {
    ++host_builds;
    return settings::speech_recognition_section(speech_section_props(args().values, snapshot_));
  }

 private:
  // The kind is private to this file and speech_section_host always boxes a HostArgs, so the
  // pointer is not checked.
  const HostArgs& args() const { return *unbox<HostArgs>(element().prop("args"_kw)); }

  async::Subscription topology_;
  async::Subscription snapshots_;
  settings::OutputSnapshot snapshot_;
};
const StateKind<SpeechHostState> kSpeechHost("settings-speech-host");

}  // namespace

Slot<OutputSnapshotStream>& output_snapshots_slot() {
  // A host reads this slot once, in init, so a stream installed later reaches only hosts shown
  // after that.
  static Slot<OutputSnapshotStream> slot([] { return audio::output_device::outputSnapshots(); });
  return slot;
}

Element speech_section_host(SpeechHostValues values, std::weak_ptr<const void> body_presence) {
  return Element(kSpeechHost, Value::map({{"args"_kw, box(HostArgs{std::move(values), std::move(body_presence)})}}));
}

std::uint64_t speech_host_builds() { return host_builds; }

}  // namespace zorva::ui::features::session_context
