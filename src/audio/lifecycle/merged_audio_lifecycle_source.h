// MergedAudioLifecycleSource: one lifecycle stream made of several sources' events, each
// forwarded unchanged in the order the sources deliver them. Loop thread only.
//
// Invariants:
// (1) Nothing is subscribed while nobody listens: the first listener subscribes to every
//     source's events in list order, the last one's leaving cancels them together.
#pragma once

#include <memory>
#include <vector>

#include "audio/contracts/audio_lifecycle.h"

namespace zorva::audio {

class MergedAudioLifecycleSource final : public AudioLifecycleSource {
 public:
  // The sources must outlive this source's listeners.
  explicit MergedAudioLifecycleSource(std::vector<std::shared_ptr<AudioLifecycleSource>> sources);
  MergedAudioLifecycleSource(const MergedAudioLifecycleSource&) = delete;
  MergedAudioLifecycleSource& operator=(const MergedAudioLifecycleSource&) = delete;

  async::Stream<AudioLifecycleEvent> events() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zorva::audio
