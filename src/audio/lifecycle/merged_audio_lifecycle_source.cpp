/*
 * Joins several lifecycle sources into one stream whose listener hooks open and drop the
 * subscriptions to them. The shared state is held by the public object, while hooks and event
 * handlers refer to it weakly, so events arriving after its destruction are ignored.
 */
#include "audio/lifecycle/merged_audio_lifecycle_source.h"

#include <optional>
#include <utility>

namespace zorva::audio {

struct MergedAudioLifecycleSource::State : std::enable_shared_from_this<State> {
  std::vector<std::shared_ptr<AudioLifecycleSource>> sources;
  // Made on first use: its hooks refer back to this state.
  std::optional<async::StreamController<AudioLifecycleEvent>> controller;
  std::vector<async::Subscription> subscriptions;

  async::StreamController<AudioLifecycleEvent>& stream() {
    if (!controller) {
      // The state owns the controller and the controller owns these hooks, so a strong pointer
      // here would be a cycle. weak_from_this() also needs the state to be held by a shared_ptr
      // already.
      std::weak_ptr<State> weak = weak_from_this();
      controller.emplace(
          [weak] {
            if (auto s = weak.lock()) s->subscribe();
          },
          [weak] {
            if (auto s = weak.lock()) s->subscriptions.clear();
          });
    }
    return *controller;
  }

  void subscribe() {
    std::weak_ptr<State> weak = weak_from_this();
    for (const auto& source : sources) {
      subscriptions.push_back(source->events().listen([weak](const AudioLifecycleEvent& event) {
        auto s = weak.lock();
        // The controller exists by now, because subscribe() is reached only through its own hook.
        if (s && !s->controller->is_closed()) s->controller->add(event);
      }));
    }
  }
};

MergedAudioLifecycleSource::MergedAudioLifecycleSource(std::vector<std::shared_ptr<AudioLifecycleSource>> sources)
    : state_(std::make_shared<State>()) {
  state_->sources = std::move(sources);
}

async::Stream<AudioLifecycleEvent> MergedAudioLifecycleSource::events() const { return state_->stream().stream(); }

}  // namespace zorva::audio
